#include "Forms/Shell/ProcessEnd.h"

#include "Class/XEvent.h"
#include "Class/XLog.h"
#include "Util/Jobs/JobLaunch.h"
#include "Class/JobState.h"

#include <windows.h>

namespace {

// A job counts from its launch: before its running flag is set it already waits for the index, the
// drive cache or the login, on objects the global destructors would take away.
bool JobRunning()
{
    if (JobLaunchActive())
        return true;
    const std::shared_ptr<XInventory> inventory = HoldInventory();
    return inventory != nullptr && (inventory->backupRunning != 0 || inventory->restoreRunning != 0);
}

} // namespace

int EndProgram(int exitCode)
{
    if (!JobRunning())
        return exitCode;
    XLOG(LogLevelLifecycle, L"EndProgram", L"A job is still running; it ends with the program.\n");
    g_Event.CloseLogFile();
    // No destructor, no library detach: nothing the job's threads use goes away under them.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    return exitCode;
}
