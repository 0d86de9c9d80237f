/*
 * Starts a second instance of the running executable with a command line built here. Restart finds
 * its own path, adds the switches, takes a copy of the installed starter and runs it, or
 * CreateProcessW when none is set. It does not wait for the new process.
 */
#include "Util/Update/Restart.h"

#include "Class/XLog.h"
#include "Util/Update/UpdateState.h"

#include <mutex>

namespace {

std::mutex g_StarterLock;
ProcessStarter g_Starter;

bool StartWithSystem(std::wstring& commandLine, DWORD& error)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        error = GetLastError();
        return false;
    }
    // Closing the handles does not end the new process; keeping them would only leak them here.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

std::wstring ExecutablePath()
{
    std::wstring path(3000, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    // A length equal to the buffer size means the path was cut short, so 3000 fails just as 0
    // does.
    if (length == 0 || length >= path.size())
        return std::wstring();
    path.resize(length);
    return path;
}

} // namespace

void SetProcessStarter(ProcessStarter starter)
{
    std::lock_guard<std::mutex> hold(g_StarterLock);
    g_Starter = std::move(starter);
}

bool Restart()
{
    const std::wstring path = ExecutablePath();
    if (path.empty()) {
        XLOG(LogLevelError, L"Restart", L"Error Restarting App: %d\n", static_cast<int>(GetLastError()));
        return false;
    }
    // CreateProcessW gets no separate program name, so an unquoted blank could end the path early:
    // C:\My App\a.exe becomes "C:\My App\a.exe" -RESTART.
    std::wstring command = path.find(L' ') != std::wstring::npos ? L"\"" + path + L"\"" : path;
    command += L" -RESTART";
    if (g_MinimisedSwitch)
        command += L" -MIN";
    XLOG(LogLevelConfig, L"Restart", L"Restart: %s\r\n", command.c_str());
    ProcessStarter starter;
    {
        // Held for the copy alone, so a starter that calls SetProcessStarter does not deadlock.
        std::lock_guard<std::mutex> hold(g_StarterLock);
        starter = g_Starter;
    }
    DWORD error = 0;
    const bool started = starter ? starter(command, error) : StartWithSystem(command, error);
    XLOG(LogLevelConfig, L"Restart", L"Restart Result: %i\r\n", started ? 1 : 0);
    if (!started)
        XLOG(LogLevelError, L"Restart", L"Error Restarting App: %d\n", static_cast<int>(error));
    return started;
}
