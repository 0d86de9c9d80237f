#include "Forms/Shell/FrameWindow.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Controls/WindowGuard.h"
#include "Forms/Dialogs/FloatingWindow.h"
#include "Forms/Dialogs/OrvelCoolHelp.h"
#include "Forms/Shell/FrameLogin.h"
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

// The main window lies over its frame, as its owner's owned window. On a display without a window
// manager, where the program's windows are its own (unmanaged), Wine raises a window on the display
// only when a change of the z-order makes it the first, and it raised the activated frame over the
// main window after the activation was done (the whole program then showed as the empty frame). A
// change to non-topmost is such a change while the main window is still topmost (as it is made for
// the splash, and as Wine leaves an owned window): it puts the main window on top again. Elsewhere
// it changes nothing that shows. While a modal window is open (topmost, first in the z-order) that
// change left the main window under the frame, and the frame lay over the modal window too: the
// person faced the disabled empty frame with nothing to answer. Then the main window is made the
// foreground window (which raises it over the frame) and the modal windows after it, so that they
// lie over both. Managed, the window manager stacks the windows; the activations change nothing
// there that shows, where raising the main window by making it topmost had put it over the dialog.
void PutMainOverFrame()
{
    const HWND main = g_MainWindow.load();
    if (main == nullptr || !IsWindowVisible(main))
        return;
    if (OpenModalWindows() == 0) {
        SetWindowPos(main, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return;
    }
    SetForegroundWindow(main);
    BringModalWindowsForward();
}

void OnActivate(HWND frame, WPARAM wParam)
{
    if (LOWORD(wParam) == WA_INACTIVE) {
        // Losing the activation to another program leaves the windows shown; losing it because they
        // are being hidden in the notification area or minimised does not.
        if (IsWindowVisible(frame) && !IsIconic(frame))
            g_WindowHidden = 0;
        return;
    }
    // The activation is complete only after this message: the main window follows it.
    PostMessageW(frame, WM_MAIN_OVER_FRAME, 0, 0);
    if (g_WindowHidden != 0 || !g_CoolHelp.IsOpen())
        return;
    BringToTopQuietly(g_CoolHelp.frame.load());
    BringToTopQuietly(g_CoolHelp.pane.load());
    BringToTopQuietly(g_FrameWindow.load());
    BringToTopQuietly(g_MainWindow.load());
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
        OnActivate(window, wParam);
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_SETFOCUS:
        OnFirstFocus(window);
        return 0;
    case WM_PAINT:
        PaintStatusLine(window);
        return 0;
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
    case WM_MAIN_OVER_FRAME:
        PutMainOverFrame();
        return 0;
    }
    if (message == AlreadyRunningNoteMessage())
        return OnAlreadyRunningNote();
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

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
