#include <windows.h>

#include <new>
#include <string>

#include "Class/XLog.h"
#include "Forms/Shell/NewHandler.h"
#include "Forms/Shell/ProcessEnd.h"
#include "Forms/Shell/ProgramEntry.h"
#include "Forms/Shell/ShellResources.h"
#include "Forms/Shell/SingleInstance.h"
#include "Base/SEException.h"

namespace {

// How long a second start waits for the running instance's windows: its start-up work (automatic
// login, update check) comes before them.
constexpr DWORD kRunningInstanceWaitMs = 120000;

// The single-instance rule runs before every other object of the process is made: the logger's
// and the event log's would truncate the running instance's log and add an event log of this
// start's own. A start that ends here ends at once, with nothing of the process built.
struct SingleInstanceRule {
    SingleInstanceRule()
    {
        const int exitCode = EnforceSingleInstance(GetCommandLineW(), kRunningInstanceWaitMs);
        if (exitCode >= 0)
            ExitProcess(static_cast<UINT>(exitCode));
    }
};
__attribute__((init_priority(101))) SingleInstanceRule g_SingleInstanceRule;

void ShowException(const wchar_t* text)
{
    MessageBoxW(nullptr, text, L"Exception", MB_ICONWARNING);
}

int RunGuarded(HINSTANCE instance, PWSTR commandLine)
{
    try {
        return RunProgram(instance, commandLine);
    } catch (const WinException& e) {
        wchar_t text[600] = {};
        _snwprintf(text, 599, L"%s, Error %d", e.text != nullptr ? e.text : L"", static_cast<int>(e.error));
        XLOG(LogLevelError, L"wWinMain", L"Windows Exception %s\n", text);
        ShowException(text);
    } catch (const std::exception& e) {
        XLOG(LogLevelError, L"wWinMain", L"C Exception %S\n", e.what());
        ShowException(L"Unknown");
    } catch (const char* text) {
        XLOG(LogLevelError, L"wWinMain", L"C Exception %S\n", text != nullptr ? text : "");
        ShowException(L"Unknown");
    } catch (...) {
        XLOG(LogLevelError, L"wWinMain", L"Unknown Exception\n");
        ShowException(L"Unknown");
    }
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int)
{
    std::set_new_handler(NewHandler);
    InstallSeTranslator();
    const int exitCode = RunGuarded(instance, commandLine);
    FreeShellResources();
    return EndProgram(exitCode);
}
