/*
 * Lets the test program start a copy of itself that runs one registered function in place of the
 * tests. ChildRegistration objects fill a shared map of names during static initialisation, so it
 * is ready when main calls RunChildFromCommandLine. In the parent, StartChild passes the name on
 * the command line, and RunChild adds the wait and the exit code.
 */
#include "tests/support/ChildProcess.h"

#include "Base/ScopedHandle.h"

#include <windows.h>

#include <cstring>
#include <map>

namespace {

std::map<std::string, ChildFunction>& Registry()
{
    // Made on first use: registrations in other source files run in no fixed order before main, so
    // a plain global map might not exist yet.
    static std::map<std::string, ChildFunction> registry;
    return registry;
}

const char kChildSwitch[] = "--child=";

} // namespace

ChildRegistration::ChildRegistration(const char* name, ChildFunction function)
{
    Registry()[name] = function;
}

ScopedHandle StartChild(const std::string& name, const std::wstring& workingDirectory, const std::wstring& executable)
{
    wchar_t self[MAX_PATH] = {};
    if (executable.empty())
        GetModuleFileNameW(nullptr, self, MAX_PATH);
    else
        wcsncpy(self, executable.c_str(), MAX_PATH - 1);
    // The switch spelled here must match kChildSwitch, or the child would run the tests instead.
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --child=" + std::wstring(name.begin(), name.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, hence the modifiable buffer.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, workingDirectory.c_str(),
                        &startup, &process))
        return ScopedHandle();
    CloseHandle(process.hThread);
    return ScopedHandle(process.hProcess);
}

int RunChild(const std::string& name, const std::wstring& workingDirectory, unsigned timeoutMs,
             const std::wstring& executable)
{
    const ScopedHandle child = StartChild(name, workingDirectory, executable);
    if (!child.Valid())
        return -1;
    DWORD exitCode = static_cast<DWORD>(-1);
    if (WaitForSingleObject(child.Get(), timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(child.Get(), &exitCode);
    else
        TerminateProcess(child.Get(), static_cast<UINT>(-1));
    return static_cast<int>(exitCode);
}

bool RunChildFromCommandLine(int argc, char** argv, int& exitCode)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kChildSwitch, sizeof(kChildSwitch) - 1) != 0)
            continue;
        auto found = Registry().find(argv[i] + sizeof(kChildSwitch) - 1);
        // An unregistered name still counts as handled and exits with 99.
        exitCode = found == Registry().end() ? 99 : found->second();
        return true;
    }
    return false;
}
