/*
 * Turns the main window's WM_COMMAND messages into actions: page switches, a backup, help, hiding,
 * maximising and exit. MainWindowCommand picks the action from the control id, and for some ids
 * acts only on a click. Actions that hide the windows set g_WindowHidden before touching them, and
 * those that show them clear it before repainting, since the size and paint code tests that flag.
 * Exit runs from the schedule question through SaveAndExit to the destruction of the main window.
 */
#include "Forms/Shell/MainWindow.h"

#include "Class/XOptions.h"
#include "Controls/Notifications.h"
#include "Forms/Shell/HelpWindow.h"
#include "Forms/Dialogs/OrvelCoolHelp.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "Forms/Shell/StartupOptions.h"
#include "Util/Backup/BackupJob.h"
#include "Base/DialogPort.h"

namespace {

// The button and orb values repeat the numbers given when the controls are made in InitInstance. A
// value changed on one side only sends that control's command to DefWindowProcW, or to the wrong
// case.
enum MainCommand : int {
    kExitCommand = 105,
    kHomeButton = 107,
    kFullBackupButton = 108,
    kRestoreExplorerButton = 114,
    kOptionsButton = 115,
    kExitButton = 116,
    kHelpCommand = 117,
    kActivityLogButton = 119,
    kHelpTab = 120,
    kTaskbarOrb = 150,
    kMaximiseOrb = 151,
    kExitOrb = 152,
    kMenuOrb = 153,
    kTrayOrb = 154,
};

enum ThreeWayAnswer { kCancelled = 0, kExitAnyway = 1, kMinimiseToTray = 2 };

// The frame's rectangle before the "+" orb maximised it; user-interface thread only.
struct MaximiseState {
    bool maximised = false;
    // Meaningful only while `maximised` is true; each maximise overwrites it.
    RECT saved = {};
};
MaximiseState g_Maximise;

void ActivateFrame()
{
    if (const HWND frame = g_FrameWindow.load())
        SetActiveWindow(frame);
}

// The flag goes first so that the size changes caused by minimising are ignored. The frames are
// minimised and then hidden, which also takes away their taskbar buttons; BringBack undoes both
// with SW_RESTORE.
void HideInTray(HWND main)
{
    g_WindowHidden = 1;
    if (const HWND helpFrame = g_CoolHelp.frame.load()) {
        SendMessageW(helpFrame, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        ShowWindow(helpFrame, SW_HIDE);
        if (const HWND pane = g_CoolHelp.pane.load())
            ShowWindow(pane, SW_HIDE);
    }
    const HWND frame = g_FrameWindow.load();
    if (frame != nullptr) {
        SendMessageW(frame, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        ShowWindow(frame, SW_HIDE);
    }
    ShowWindow(main, SW_HIDE);
}

void SaveAndExit(HWND main)
{
    // Defaults used in place of an options file that could not be read never replace it.
    if (StartupOptionsSavable())
        g_Options.save();
    // DestroyWindow leads to OnDestroy, which calls ExitCleanup again; that second call does
    // nothing. OnDestroy then posts the quit message that ends the message loop.
    ExitCleanup();
    DestroyWindow(main);
}

// Asks only when a daily backup is set. Cancel returns 1 and changes nothing, minimising hides the
// windows without saving the options, and any other answer goes on to SaveAndExit.
LRESULT ExitWithScheduleQuestion(HWND main)
{
    if (g_Options.dailyBackup != 0) {
        const int answer = AskThreeWay(
            L"Exit Orvel Backup",
            L"You have backups scheduled.\n\nOrvel Backup needs to be running to Backup your computer.",
            L"Exit Anyway", L"Minimize (TaskTray)");
        if (answer == kCancelled)
            return 1;
        if (answer == kMinimiseToTray) {
            HideInTray(main);
            return 0;
        }
    }
    SaveAndExit(main);
    return 0;
}

// Maximised here is a flag and a plain move to the desktop's size, not the system's maximised
// state. A frame saved as 100, 50 to 800, 650 is put back at 100, 50 with 700 by 600.
void ToggleMaximised()
{
    ActivateFrame();
    const HWND frame = g_FrameWindow.load();
    if (g_Maximise.maximised) {
        g_Maximise.maximised = false;
        const RECT& saved = g_Maximise.saved;
        if (frame != nullptr)
            MoveWindow(frame, saved.left, saved.top, saved.right - saved.left, saved.bottom - saved.top, TRUE);
    } else if (frame != nullptr) {
        // Read before the move, since afterwards only the enlarged rectangle could be had.
        GetWindowRect(frame, &g_Maximise.saved);
        g_Maximise.maximised = true;
        const RECT desktop = ShellDesktopRect();
        MoveWindow(frame, 0, 0, desktop.right, desktop.bottom, TRUE);
    }
    // RepaintShownWindows returns at once while the flag is set, so it has to be cleared first.
    g_WindowHidden = 0;
    RepaintShownWindows();
}

// The help text is fetched at each opening, so the panel starts with the text current at that
// moment.
void ToggleHelpPanel()
{
    if (g_CoolHelp.IsOpen())
        g_CoolHelp.Close();
    else
        g_CoolHelp.Show(CurrentHelpText().c_str());
}

// Unlike HideInTray, this leaves the frame visible to the taskbar. The main window follows as the
// frame's owned window, and OnShownAgain clears the flag when it is shown again.
void MinimiseToTaskbar()
{
    g_WindowHidden = 1;
    ActivateFrame();
    if (const HWND frame = g_FrameWindow.load())
        SendMessageW(frame, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void OpenSystemMenu()
{
    ActivateFrame();
    // Posted: the menu runs its own loop, which must not run inside the orb's click.
    if (const HWND frame = g_FrameWindow.load())
        PostMessageW(frame, WM_SYSCOMMAND, SC_KEYMENU, L' ');
}

} // namespace

bool MainWindowMaximised()
{
    return g_Maximise.maximised;
}

LRESULT MainWindowCommand(HWND window, WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    // The exit command, Home and the orbs act on any notification code; the remaining cases act on
    // a click alone, so that a button's other notifications do not trigger them.
    const bool click = HIWORD(wParam) == CN_CLICK;
    switch (id) {
    case kExitCommand:
    case kExitOrb:
        return ExitWithScheduleQuestion(window);
    case kExitButton:
        return click ? ExitWithScheduleQuestion(window) : 0;
    case kHomeButton:
        ShowPanel(Page::Home, kNavHome, kNavHome, false);
        return 0;
    case kFullBackupButton:
        if (click)
            LaunchBackupThread();
        return 0;
    case kRestoreExplorerButton:
        if (click)
            ShowPanel(Page::RestoreExplorer, kNavRestoreExplorer, kNavRestoreExplorer, false);
        return 0;
    case kOptionsButton:
        if (click)
            ShowPanel(Page::Options, kNavOptions, kNavOptions, false);
        return 0;
    case kActivityLogButton:
        if (click)
            ShowPanel(Page::ActivityLog, kNavActivityLog, kNavActivityLog, false);
        return 0;
    case kHelpCommand:
        if (click) {
            StartHelpThread();
            ToggleHelpPanel();
        }
        return 0;
    case kHelpTab:
        if (click)
            ToggleHelpPanel();
        return 0;
    case kTaskbarOrb:
        MinimiseToTaskbar();
        return 0;
    case kMaximiseOrb:
        ToggleMaximised();
        return 0;
    case kMenuOrb:
        OpenSystemMenu();
        return 0;
    case kTrayOrb:
        HideInTray(window);
        return 0;
    }
    return DefWindowProcW(window, WM_COMMAND, wParam, lParam);
}
