#include "Forms/Shell/AutoStart.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Forms/Shell/AutoStartParts.h"
#include "Platform/TaskScheduler.h"

#include <windows.h>

#include <cstdio>

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"OrvelBackup";

TaskLayer* g_TaskLayer = nullptr;

// The texts of the Run key's failures go to the standard output and to the log.
void ReportKeyFailure(LONG status)
{
    const wchar_t* text = status == ERROR_FILE_NOT_FOUND ? L"Key not found.\n" : L"Error opening key.\n";
    std::fputws(text, stdout);
    std::fflush(stdout);
    XLOG(LogLevelError, L"SetRunValue", L"%s", text);
}

// The link on the public desktop as the options want it.
bool ApplyShortcut(bool useScheduledTasks)
{
    if (!useScheduledTasks)
        return CreateDirectLink();
    const bool launchTask = SetStartTask();
    return launchTask ? CreateOrvelVistaLink() : CreateDirectLink();
}

} // namespace

TaskLayer& AutoStartTasks()
{
    return g_TaskLayer != nullptr ? *g_TaskLayer : SystemTaskLayer();
}

void SetAutoStartTaskLayer(TaskLayer* layer)
{
    g_TaskLayer = layer;
}

std::wstring ExecutablePathForEntries()
{
    return g_Environment.exePath;
}

bool SetRunValue(bool enable)
{
    HKEY key = nullptr;
    LONG status = enable ? RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
                         : RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_ALL_ACCESS, &key);
    if (status != ERROR_SUCCESS) {
        // Without the key there is no value to delete.
        if (!enable && status == ERROR_FILE_NOT_FOUND)
            return true;
        ReportKeyFailure(status);
        return false;
    }
    if (enable) {
        // Quoted: a path with blanks would otherwise start whatever program its first word names.
        const std::wstring command = L"\"" + ExecutablePathForEntries() + L"\" -MIN";
        status = RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>(command.size() * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key, kRunValue);
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        ReportKeyFailure(status);
        return false;
    }
    return true;
}

int SetAutoStart(uint8_t startWithWindows, uint8_t xpMode, uint8_t useScheduledTasks, uint8_t desktopShortcut)
{
    const bool start = startWithWindows != 0;
    bool shortcut = true;
    if (xpMode) {
        shortcut = desktopShortcut ? CreateDirectLink() : DeleteDesktopLink();
        const bool run = SetRunValue(start);
        return shortcut && run ? 1 : 0;
    }
    shortcut = desktopShortcut ? ApplyShortcut(useScheduledTasks != 0) : DeleteDesktopLink();
    const bool noRunValue = SetRunValue(false);
    // Without scheduled tasks no later system gets a start entry.
    const bool startAsAsked = useScheduledTasks ? SetAutoStartVista(start) : !start;
    if (!startAsAsked)
        XLOG(LogLevelError, L"SetAutoStart", L"Start with Windows could not be set as the options say.\n");
    if (!shortcut)
        XLOG(LogLevelError, L"SetAutoStart", L"The desktop shortcut could not be set as the options say.\n");
    return shortcut && noRunValue && startAsAsked ? 1 : 0;
}
