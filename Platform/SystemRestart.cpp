/*
 * Puts a switchable layer between callers and the Windows calls that restart the computer.
 * SystemRestarts hands out the installed layer, or the Windows one while the installed pointer is
 * null. Enabling the privilege comes before Restart, because ExitWindowsEx needs it enabled in the
 * process token.
 */
#include "Platform/SystemRestart.h"

#include "Base/ScopedHandle.h"

namespace {

class WindowsRestart final : public SystemRestart {
public:
    bool EnableShutdownPrivilege(DWORD& error) override
    {
        HANDLE opened = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened)) {
            error = GetLastError();
            return false;
        }
        const ScopedHandle token(opened);
        TOKEN_PRIVILEGES privileges = {};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
            error = GetLastError();
            return false;
        }
        // Cleared first, so that an error left by an earlier call is not taken for
        // ERROR_NOT_ALL_ASSIGNED.
        SetLastError(ERROR_SUCCESS);
        // Succeeds also when the privilege is not held: the last error then says so.
        if (!AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr) ||
            GetLastError() != ERROR_SUCCESS) {
            error = GetLastError();
            return false;
        }
        return true;
    }

    bool Restart(UINT flags, DWORD reason, DWORD& error) override
    {
        // Success means that the shutdown has begun, not that it is complete: the call returns and
        // the process runs on for a while.
        if (ExitWindowsEx(flags, reason))
            return true;
        error = GetLastError();
        return false;
    }
};

SystemRestart*& Installed()
{
    static SystemRestart* layer = nullptr;
    return layer;
}

} // namespace

SystemRestart& SystemRestartOfWindows()
{
    static WindowsRestart restart;
    return restart;
}

SystemRestart& SystemRestarts()
{
    SystemRestart* layer = Installed();
    return layer != nullptr ? *layer : SystemRestartOfWindows();
}

// Scopes must end in reverse order: with B inside A, B puts A's layer back and A puts back null.
SystemRestartScope::SystemRestartScope(SystemRestart& layer) : previous_(Installed())
{
    Installed() = &layer;
}

SystemRestartScope::~SystemRestartScope()
{
    Installed() = previous_;
}
