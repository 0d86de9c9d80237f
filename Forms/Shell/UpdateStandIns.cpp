/*
 * Reports that there is no update, and restarts the program by launching a second process from the
 * same executable.
 */
#include "Forms/Shell/ShellStandIns.h"

#include "Class/XLog.h"
#include "Forms/Shell/ShellState.h"

#include <string>

int AutoUpdate(bool checkOnly)
{
    XLOG(LogLevelLifecycle, L"AutoUpdate", L"No update found\n");
    return 0;
}

// Only starts the new process; this one runs on until its caller ends it.
void Restart()
{
    wchar_t path[MAX_PATH] = {};
    if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0)
        return;
    // The quotes keep a path with spaces together as one argument.
    std::wstring command = L"\"" + std::wstring(path) + L"\" -RESTART";
    if (g_MinimisedSwitch)
        command += L" -MIN";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, hence the string's own buffer.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        XLOG(LogLevelError, L"Restart", L"Restart failed, Error %lu\n", GetLastError());
        return;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}
