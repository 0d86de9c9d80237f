#pragma once
#include <windows.h>

// Our layer over restarting Windows: enabling the shutdown privilege of the process token and
// asking for the restart. Under Wine the restart would end every process of the prefix (the tests'
// own among them), so tests install a double (SystemRestartScope) that records the calls and
// answers as told. User-interface thread only.

class SystemRestart {
public:
    virtual ~SystemRestart() = default;
    // Enables "SeShutdownPrivilege" in the process token; false with the error when it was not
    // granted.
    virtual bool EnableShutdownPrivilege(DWORD& error) = 0;
    // Asks Windows to restart with `flags` and `reason` (ExitWindowsEx); false with the error when
    // Windows refused.
    virtual bool Restart(UINT flags, DWORD reason, DWORD& error) = 0;
};

// The system's restart.
SystemRestart& SystemRestartOfWindows();

// The layer in use: the one a test installed, else the system's.
SystemRestart& SystemRestarts();

// Installs a layer (a test's double) for its lifetime; the previous one comes back afterwards.
class SystemRestartScope {
public:
    explicit SystemRestartScope(SystemRestart& layer);
    ~SystemRestartScope();
    SystemRestartScope(const SystemRestartScope&) = delete;
    SystemRestartScope& operator=(const SystemRestartScope&) = delete;

private:
    SystemRestart* previous_;
};
