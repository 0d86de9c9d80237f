#include "Forms/Shell/FrameWindow.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Controls/WindowGuard.h"
#include "Forms/Dialogs/FloatingWindow.h"
#include "Forms/Dialogs/OrvelCoolHelp.h"
#include "Forms/Shell/FrameLogin.h"
#include "Forms/Shell/FramePair.h"
#include "Forms/Shell/FrameRegion.h"
#include "Forms/Shell/FrameStatusLine.h"
#include "Forms/Shell/MainWindow.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/SchedulerTick.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "Forms/Shell/SingleInstance.h"
#include "Forms/Shell/StartupOptions.h"
#include "Base/DialogPort.h"

namespace {

// The main window lies on the frame: its left and top, 17 pixels narrower and 10 lower.
void PlaceMainWindow(const RECT& frame)
{
    const HWND main = g_MainWindow.load();
    if (main == nullptr)
        return;
    SetWindowPos(main, nullptr, frame.left, frame.top, frame.right - frame.left - 17, frame.bottom - frame.top - 10,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void CarryMainWindow(HWND frame)
{
    if (IsIconic(frame))
        return;
    RECT place = {};
    GetWindowRect(frame, &place);
    PlaceMainWindow(place);
}

// A side help panel docked at the frame's right edge and top goes along; one the user dragged away
// stays where it is.
void CarryHelpPanel(HWND frame)
{
    const HWND panel = g_CoolHelp.frame.load();
    if (panel == nullptr || IsIconic(frame) || g_HelpDockedRight != 1 || g_HelpDockedTop != 1)
        return;
    RECT place = {};
    GetWindowRect(frame, &place);
    PlaceDockedHelpPanel(place);
}

void OnSize(HWND frame, LPARAM lParam)
{
    const int width = LOWORD(lParam);
    const int height = HIWORD(lParam);
    if (width == 0 || height == 0)
        return;
    SizeFramePicture(frame, width, height);
    ApplyFrameRegion(frame, width, height);
    CarryMainWindow(frame);
}

void BringToTopQuietly(HWND window)
{
    if (window != nullptr)
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// An open side help panel comes forward with the program's windows, beside the frame.
void BringHelpPanelForward()
{
    if (g_WindowHidden != 0 || !g_CoolHelp.IsOpen())
        return;
    BringToTopQuietly(g_CoolHelp.frame.load());
    BringToTopQuietly(g_CoolHelp.pane.load());
    BringToTopQuietly(g_FrameWindow.load());
    BringToTopQuietly(g_MainWindow.load());
}

// Losing the activation to another program leaves the windows shown; losing it because they are
// being hidden in the notification area or minimised does not.
void OnDeactivate(HWND frame)
{
    if (IsWindowVisible(frame) && !IsIconic(frame))
        g_WindowHidden = 0;
}

// What the frame's activation goes on to: the main window, beside an open side help panel, and the
// open modal windows over them.
void HandOn(HWND frame)
{
    (void)frame;
    BringHelpPanelForward();
    BringMainWindowsForward();
}

// The frame and the main window are made topmost so that they show above the splash; they drop
// that state with the first focus.
void OnFirstFocus(HWND frame)
{
    if (g_FocusDone != 0)
        return;
    SetWindowPos(frame, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (const HWND main = g_MainWindow.load())
        SetWindowPos(main, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    g_FocusDone = 1;
    BringToTopQuietly(g_CoolHelp.frame.load());
    BringToTopQuietly(g_CoolHelp.pane.load());
}

void SizeLimits(MINMAXINFO* limits)
{
    const RECT desktop = ShellDesktopRect();
    limits->ptMaxSize = POINT{kMainWidth, kMainHeight};
    limits->ptMinTrackSize = POINT{kMainWidth, kMainHeight};
    limits->ptMaxTrackSize = POINT{desktop.right - desktop.left, desktop.bottom - desktop.top};
}

LRESULT OnHitTest(HWND frame, WPARAM wParam, LPARAM lParam)
{
    const LRESULT standard = DefWindowProcW(frame, WM_NCHITTEST, wParam, lParam);
    if (standard != HTCLIENT)
        return standard;
    return FrameClientHitTest(frame, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
}

// Command 105: leaving asks first while backups are scheduled, since none runs without the program.
LRESULT OnExitCommand(HWND frame)
{
    if (g_Options.dailyBackup != 0 &&
        !AskOkCancel(L"You have backups scheduled.\nOrvel Backup needs to be running to Backup your computer.\nExit anyway?"))
        return 1;
    if (StartupOptionsSavable())
        g_Options.save();
    ExitCleanup();
    DestroyWindow(frame);
    return 0;
}

void OnDestroy(HWND frame)
{
    FreeFramePicture();
    KillTimer(frame, IDT_STATUS_LINE);
    KillTimer(frame, IDT_SCHEDULER);
    HWND expected = frame;
    g_FrameWindow.compare_exchange_strong(expected, nullptr);
    PostQuitMessage(0);
}

LRESULT OnTimer(HWND frame, WPARAM wParam, LPARAM lParam)
{
    if (wParam == IDT_STATUS_LINE) {
        ClearStatusLine(frame);
        return 0;
    }
    if (wParam == IDT_SCHEDULER) {
        SchedulerTick();
        return 0;
    }
    return DefWindowProcW(frame, WM_TIMER, wParam, lParam);
}

// A second start of the program ended in favour of this one; it has no log of its own.
LRESULT OnAlreadyRunningNote()
{
    XLOG(LogLevelLifecycle, L"wWinMain", L"Already Runnning.\n");
    return 0;
}

LRESULT FrameMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETFOCUS)
        OnFirstFocus(window);
    LRESULT answer = 0;
    if (FramePairMessage(window, g_MainWindow.load(), HandOn, message, wParam, lParam, answer))
        return answer;
    switch (message) {
    case WM_CREATE:
        MakeFramePicture(window);
        return 0;
    case WM_DESTROY:
        OnDestroy(window);
        return 0;
    case WM_MOVE:
        CarryMainWindow(window);
        CarryHelpPanel(window);
        return 0;
    case WM_MOVING:
        // Where the frame is about to go, so that both windows travel together during a drag.
        if (lParam != 0)
            PlaceMainWindow(*reinterpret_cast<const RECT*>(lParam));
        return TRUE;
    case WM_SIZE:
        OnSize(window, lParam);
        return 0;
    case WM_ACTIVATE:
        OnDeactivate(window);
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_PAINT:
        PaintStatusLine(window);
        return 0;
    case WM_PRINTCLIENT:
        PrintFramePicture(window, reinterpret_cast<HDC>(wParam));
        return 1;
    case WM_ERASEBKGND:
    case WM_SIZING:
        return TRUE;
    case WM_GETMINMAXINFO:
        SizeLimits(reinterpret_cast<MINMAXINFO*>(lParam));
        return 0;
    case WM_NCHITTEST:
        return OnHitTest(window, wParam, lParam);
    case WM_NCMOUSEMOVE:
        if (const HWND main = g_MainWindow.load())
            SetActiveWindow(main);
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_RBUTTONDOWN:
        SendMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, L' ');
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == 105)
            return OnExitCommand(window);
        break;
    case WM_TIMER:
        return OnTimer(window, wParam, lParam);
    case WM_STATUS_TEXT:
        TakeStatusText(window, wParam);
        return 0;
    case WM_LOGIN_RESULT:
        OnLoginResult(window, reinterpret_cast<OpenSSL*>(wParam));
        return 0;
    case WM_FLOATING_MODAL:
        ApplyModalCount(wParam != 0);
        return 0;
    }
    if (message == AlreadyRunningNoteMessage())
        return OnAlreadyRunningNote();
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

// The frame only carries the main window and its see-through picture (Forms/Shell/FramePair.h): a
// click through the page's see-through colour, the notification-area icon or a closing window
// activates the program, and the activation goes to the main window and the open modal windows
// over it. The main window takes it here (raised over the frame), then each modal window, the
// earliest opened first, so that the last lies over all. Managed, the window manager stacks them,
// owned windows over their owner.
void BringMainWindowsForward()
{
    const HWND frame = g_FrameWindow.load();
    const HWND main = g_MainWindow.load();
    if (g_WindowHidden != 0 || frame == nullptr || main == nullptr || !IsWindowVisible(main) || IsIconic(frame))
        return;
    SetForegroundWindow(main);
    SetActiveWindow(main);
    if (OpenModalWindows() != 0)
        BringModalWindowsForward();
}

LRESULT FrameClientHitTest(HWND frame, POINT screen)
{
    RECT place = {};
    GetWindowRect(frame, &place);
    if (screen.x > place.right - 40 && screen.y > place.bottom - 60)
        return HTBOTTOMRIGHT;
    return HTCAPTION;
}

LRESULT CALLBACK TransWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"TransWndProc"), window, message, wParam, lParam,
                           [&] { return FrameMessage(window, message, wParam, lParam); });
}
