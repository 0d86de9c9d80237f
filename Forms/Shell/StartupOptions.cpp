/*
 * Loads the options at start-up and decides by the file's state whether defaults may replace it.
 * Only a file that can't be opened is retried; when the time runs out, g_Savable turns false and
 * stays so until the next LoadStartupOptions call.
 */
#include "Forms/Shell/StartupOptions.h"

#include "Class/ConfigArchive.h"
#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"

#include <windows.h>

#include <atomic>

namespace {

constexpr unsigned kRetryPauseMs = 250;
std::atomic<bool> g_Savable{true};

ConfigOutcome OptionsFileState()
{
    return ReadConfigArchive(WorkingDirectory() + L"\\Options.cfg", kConfigReadLimit, g_Options.archivePassword)
        .outcome;
}

void WriteDefaults()
{
    g_Options.save();
    g_Options.load();
}

} // namespace

void LoadStartupOptions(unsigned retryMs)
{
    g_Savable = true;
    for (unsigned waited = 0;; waited += kRetryPauseMs) {
        if (g_Options.load())
            return;
        if (OptionsFileState() != ConfigOutcome::Unopenable) {
            WriteDefaults();
            return;
        }
        // With 5000 ms and pauses of 250 ms, the load is tried 21 times.
        if (waited >= retryMs) {
            XLOG(LogLevelError, L"InitInstance",
                 L"Options.cfg could not be opened; running on the default options without saving them\n");
            g_Savable = false;
            return;
        }
        Sleep(kRetryPauseMs);
    }
}

bool StartupOptionsSavable()
{
    return g_Savable;
}
