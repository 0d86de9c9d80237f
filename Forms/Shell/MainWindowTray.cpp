/*
 * Answers mouse clicks on the notification-area icon by restoring what HideInTray hid.
 */
#include "Forms/Shell/MainWindow.h"

#include "Forms/Dialogs/OrvelCoolHelp.h"
#include "Forms/Shell/FrameWindow.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "Forms/Shell/TrayIcon.h"

namespace {

// Brings the frame, the main window and an open side help panel back from the notification area.
void BringBack(HWND main, bool activateHelp)
{
    // Cleared before the windows are restored, so that their size messages are taken and the final
    // repaint is not refused.
    g_WindowHidden = 0;
    const HWND frame = g_FrameWindow.load();
    if (frame != nullptr)
        ShowWindow(frame, SW_RESTORE);
    ShowWindow(main, SW_RESTORE);
    if (const HWND helpFrame = g_CoolHelp.frame.load()) {
        ShowWindow(helpFrame, SW_RESTORE);
        if (const HWND pane = g_CoolHelp.pane.load())
            ShowWindow(pane, SW_RESTORE);
        // Only a right click activates the help panel; the main windows are brought forward after
        // it in both cases.
        if (activateHelp) {
            SetActiveWindow(helpFrame);
            SetForegroundWindow(helpFrame);
        }
    }
    BringMainWindowsForward();
    RepaintShownWindows();
}

} // namespace

LRESULT MainWindowTrayNotify(HWND window, WPARAM wParam, LPARAM lParam)
{
    if (wParam != kTrayIconId)
        return DefWindowProcW(window, WM_TRAY_NOTIFY, wParam, lParam);
    // The left button acts when pressed, the right when released; other mouse messages are
    // ignored.
    switch (LOWORD(lParam)) {
    case WM_RBUTTONUP:
        BringBack(window, true);
        break;
    case WM_LBUTTONDOWN:
        ClearTrayBalloon(window);
        BringBack(window, false);
        break;
    }
    return 0;
}
