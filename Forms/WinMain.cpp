#include <windows.h>

#include <new>

#include "Class/Version.h"
#include "Class/XEvent.h"
#include "Class/XLog.h"
#include "Forms/NewHandler.h"
#include "Util/SEException.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    std::set_new_handler(NewHandler);
    InstallSeTranslator();
    try {
        XLOG(LogLevelLifecycle, L"wWinMain", L"Program started %s\n", g_VersionText.c_str());
        XEVENT(EventCategoryApplication, EventStarted, LogLevelLifecycle, L"wWinMain", L"Program Launched\n",
               L"%s\n", g_VersionText.c_str());
        XEVENT(EventCategoryApplication, EventFinished, LogLevelLifecycle, L"wWinMain", L"Program Shutdown\n",
               L"%s\n", g_VersionText.c_str());
        XLOG(LogLevelLifecycle, L"wWinMain", L"Program exiting\n");
    } catch (const WinException& e) {
        XLOG(LogLevelError, L"wWinMain", L"Windows Exception %s\n", e.text);
        return 1;
    } catch (const std::exception& e) {
        XLOG(LogLevelError, L"wWinMain", L"C Exception %S\n", e.what());
        return 1;
    } catch (...) {
        XLOG(LogLevelError, L"wWinMain", L"Unknown Exception\n");
        return 1;
    }
    return 0;
}
