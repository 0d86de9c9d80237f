/*
 * Runs the program inside a last guard that logs an escaped exception and then shows it, and
 * afterwards frees the shell's resources and ends the process.
 */
#include <windows.h>

#include <new>
#include <string>

#include "Class/XLog.h"
#include "Forms/NewHandler.h"
#include "Forms/ProcessEnd.h"
#include "Forms/ProgramEntry.h"
#include "Forms/ShellResources.h"
#include "Util/SEException.h"

namespace {

void ShowException(const wchar_t* text)
{
    MessageBoxW(nullptr, text, L"Exception", MB_ICONWARNING);
}

// Only a normal return passes on RunProgram's exit code; after a caught exception the code is 0.
int RunGuarded(HINSTANCE instance, PWSTR commandLine)
{
    try {
        return RunProgram(instance, commandLine);
    } catch (const WinException& e) {
        wchar_t text[600] = {};
        // Writes at most 599 characters into 600 zeroed ones, so a text that is cut still ends in
        // a zero. The text "Read" with error 5 gives "Read, Error 5".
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
    // Reached after a caught exception too, since RunGuarded returns either way.
    FreeShellResources();
    return EndProgram(exitCode);
}
