#include "Forms/Shell/MainWindow.h"

#include "Class/XEvent.h"
#include "Class/XLog.h"
#include "Forms/Shell/HelpWindow.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "Forms/Shell/TrayIcon.h"
#include "Util/Backup/ShadowCopyPhase.h"

std::atomic<uint8_t> g_ExitDone{0};

namespace {

constexpr DWORD kHelpExitWaitMs = 5000;

} // namespace

void ExitCleanup()
{
    if (g_ExitDone.exchange(1) != 0)
        return;
    // The help thread holds a browser and its page: it ends before the global objects go.
    EndHelpThreads(kHelpExitWaitMs);
    if (const HWND main = g_MainWindow.load())
        RemoveTrayIcon(main);
    DoReleaseShadowCopies();
    DestroyBackupList();
    XLOG(LogLevelLifecycle, L"ExitCleanup", L"Application Exit\n");
    XEVENT(EventCategoryApplication, EventFinished, LogLevelLifecycle, L"ExitCleanup", L"Orvel Backup shutdown\n",
           L"Orvel Backup was successfully shutdown\n");
}
