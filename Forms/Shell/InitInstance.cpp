/*
 * Brings the process from bare start to a usable shell, in an order the later steps rely on:
 * window classes, then inventory, options and user, then the worker threads, and the windows last.
 * CreateTopWindows hands its two windows on through g_FrameWindow and g_MainWindow, and creating
 * the main one also makes g_SharedDrawingContext, which the orbs and buttons are given.
 * ShowWindows sets g_WindowHidden, which decides whether the main window takes size changes from
 * then on.
 */
#include "Forms/Shell/InitInstance.h"

#include "Forms/Options/OptionsFrame.h"

#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XEvent.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XUser.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelOrb.h"
#include "Controls/OrvelProgressBar.h"
#include "Controls/OrvelSplit.h"
#include "Controls/List/OrvelList.h"
#include "Controls/Tree/OrvelTree.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Dialogs/OrvelCoolHelp.h"
#include "Forms/Dialogs/RefreshHome.h"
#include "Forms/Shell/FramePair.h"
#include "Forms/Shell/FrameStatusLine.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Pages/ActivityLogPage.h"
#include "Forms/Dialogs/DriveTools/OrvelDriveTools.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellState.h"
#include "Forms/Shell/StartupOptions.h"
#include "Forms/Shell/StartupThread.h"
#include "Forms/Shell/TrayIcon.h"
#include "Class/JobState.h"
#include "Base/PagePort.h"
#include "Base/ShellPort.h"
#include "Util/Update/Restart.h"

#include <commctrl.h>

#include <memory>

namespace {

#define INIT_LOG(...) XLOG(LogLevelLifecycle, L"InitInstance", __VA_ARGS__)

// Must run before CreateTopWindows and the functions after it: CreateWindowExW fails for a class
// that is not yet registered.
void RegisterControlsAndDialogs()
{
    INIT_LOG(L"Initializing OrvelButton\n");
    RegisterOrvelButton();
    INIT_LOG(L"Initializing OrvelProgressBar\n");
    RegisterOrvelProgressBar();
    INIT_LOG(L"Initializing OrvelLabel\n");
    RegisterOrvelLabel();
    INIT_LOG(L"Initializing OrvelOrb\n");
    RegisterOrvelOrb();
    INIT_LOG(L"Initializing OrvelTree\n");
    RegisterOrvelTree();
    INIT_LOG(L"Initializing OrvelList\n");
    RegisterOrvelList();
    INIT_LOG(L"Initializing OrvelSplit\n");
    RegisterOrvelSplit();
    INIT_LOG(L"Initializing OrvelChooseDLG\n");
    RegisterChooseDLG();
    INIT_LOG(L"Initializing OrvelDriveTools\n");
    RegisterDriveTools();
    INIT_LOG(L"Initializing OrvelHelp\n");
    RegisterCoolHelp();
}

// The two threads are treated differently: the drive scan is left to run by itself, so it may
// still be busy when the windows come up, while the start-up worker is waited for.
void StartThreads()
{
    INIT_LOG(L"Launching Init Drives Thread\n");
    // Closing the handle does not stop the thread, it only gives up the right to wait for it. If
    // the thread cannot be made, the start goes on without the scan.
    if (const HANDLE drives = CreateThread(nullptr, 0, XCacheScanThread, nullptr, 0, nullptr))
        CloseHandle(drives);
    INIT_LOG(L"Launching Init Orvel Thread\n");
    LaunchStartupThread();
    // InitInstance reads g_UpdateRestart straight after this wait, so the worker's result has to
    // be settled by then.
    WaitForStartup();
}

// Both windows get the same centred position and size: on a 1920 wide desktop, x is half of what
// 1920 leaves after kMainWidth. Each global is set only once CreateWindowExW has returned, so
// messages handled during creation do not find the new handle there.
void CreateTopWindows(HINSTANCE instance)
{
    GetWindowRect(GetDesktopWindow(), &g_DesktopRect);
    const int x = (g_DesktopRect.right - g_DesktopRect.left - kMainWidth) / 2;
    const int y = (g_DesktopRect.bottom - g_DesktopRect.top - kMainHeight) / 2;
    // WS_EX_LAYERED is needed for the SetLayeredWindowAttributes calls below. A minimised start
    // leaves out the topmost style.
    const DWORD extended = WS_EX_LAYERED | (g_MinimisedSwitch ? 0 : WS_EX_TOPMOST);
    const HWND frame = CreateWindowExW(extended, L"ORVEL_TRANSPARENT", g_WindowTitle.c_str(),
                                       WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, x, y, kMainWidth, kMainHeight, nullptr,
                                       nullptr, instance, nullptr);
    g_FrameWindow = frame;
    // With WS_POPUP the frame passed here becomes the owner, not a parent: the main window stays
    // above the frame, is hidden when the frame is minimised and is destroyed with it.
    const HWND main = CreateWindowExW(extended, g_MainClassName.c_str(), g_WindowTitle.c_str(),
                                      WS_POPUP | WS_CLIPCHILDREN, x, y, kMainWidth, kMainHeight, frame, nullptr,
                                      instance, nullptr);
    g_MainWindow = main;
    // Pixels painted in the key colour become see-through and let mouse clicks pass to what lies
    // below. The frame instead gets one opacity for its whole area.
    if (main != nullptr)
        SetLayeredWindowAttributes(main, kMainColourKey, 0, LWA_COLORKEY);
    if (frame != nullptr)
        SetLayeredWindowAttributes(frame, 0, kFrameOpacity, LWA_ALPHA);
    ShapeFrameBeforeShown(frame);
}

// The RECTs here hold x, y, width and height, not edges: {585, 32, 20, 20} is a 20 by 20 orb at
// 585, 32. The ids are the commands that MainWindowCommand switches on and PlaceOrb looks for, so
// they must change together.
void CreateTitleBar(HWND main)
{
    const HDC context = g_SharedDrawingContext;
    // In PE mode the tray, taskbar and maximise orbs are left out; exit and the system menu
    // remain.
    if (!g_Environment.peMode) {
        CreateOrvelOrb(main, 154, RECT{585, 32, 20, 20}, L".", 0xff5a5a5a, 0xff828282,
                       L"Minimize Orvel Backup to the System Tray", context);
        CreateOrvelOrb(main, 150, RECT{610, 32, 20, 20}, L"-", 0xff5a5a5a, 0xff828282,
                       L"Minimize Orvel Backup to the Task Tray", context);
        CreateOrvelOrb(main, 151, RECT{635, 32, 20, 20}, L"+", 0xff5a5a5a, 0xff828282, L"Maximize Orvel Backup",
                       context);
    }
    CreateOrvelOrb(main, 152, RECT{660, 32, 20, 20}, L"X", 0xff5a5a5a, 0xff828282, L"Exit Orvel Backup", context);
    CreateOrvelOrb(main, 153, RECT{13, 32, 20, 20}, L"O", 0xff14e114, 0xff14e114, L"Orvel Backup System Menu",
                   context);
    CreateOrvelLabel(main, 153, RECT{40, 33, 100, 20}, L"Orvel Backup", 0xfff0f0f0, 0xfff0f0f0, 0, 1, 12, context, 0);
}

// The six buttons are 64 wide with a gap of 10, hence the step of 74: they start at 140, 214, 288,
// 362, 436 and 510, and the last ends at 574. Their ids must match the cases in MainWindowCommand.
void CreateNavigation(HWND main)
{
    struct Button {
        int id;
        const wchar_t* caption;
    };
    const Button buttons[] = {{107, L"Home"},    {108, L"Full\r\nBackup"}, {114, L"Restore\r\nExplorer"},
                              {115, L"Options"}, {119, L"Activity\r\nLog"}, {116, L"Exit"}};
    int x = 140;
    for (const Button& button : buttons) {
        CreateOrvelButton(main, button.id, RECT{x, 60, 64, 50}, button.caption, 0xff191919, 0xff5a5a5a,
                          g_SharedDrawingContext);
        x += 74;
    }
    // The line breaks stack the letters so that the caption fits a tab 34 wide. LayoutMainWindow
    // later finds the tab by id 120 and moves it to the right edge.
    const HWND help = CreateOrvelButton(main, 120, RECT{650, 200, 34, 200}, L">\nH\nE\nL\nP\n>", 0xff191919,
                                        0xff5a5a5a, g_SharedDrawingContext);
    SetButtonAlign(help, 1);
}

// Runs before InitInstance first calls ShowPanel and before PlaceMainOnFrame resizes the main
// window, so that both find the pages in place.
void CreatePages(HWND main)
{
    INIT_LOG(L"Creating Login window\n");
    CreateLoginWindow(main);
    INIT_LOG(L"Creating Home window\n");
    CreateHomeWindow(main);
    INIT_LOG(L"Creating Progress window\n");
    CreateProgressWindow(main);
    INIT_LOG(L"Creating Explorer window\n");
    CreateExplorerWindow(main);
    INIT_LOG(L"Creating Activity Log window\n");
    CreateActivityLogWindow(main);
    INIT_LOG(L"Creating Summary window\n");
    CreateSummaryWindow(main);
    INIT_LOG(L"Creating Options window\n");
    CreateOptionsWindow(main);
}

void ShowWindows(HWND frame, HWND main)
{
    // Nothing is shown in a minimised start. With the flag at 1, OnSize ignores size changes and
    // RepaintShownWindows returns at once, until the windows are brought back.
    if (g_MinimisedSwitch) {
        g_WindowHidden = 1;
        g_FocusDone = 1;
        return;
    }
    // Cleared before ShowWindow, because a size message sent while showing would otherwise be
    // skipped.
    g_WindowHidden = 0;
    ShowWindow(frame, SW_SHOW);
    // UpdateWindow paints at once; the message loop is not running yet to deliver a paint message.
    UpdateWindow(frame);
    ShowWindow(main, SW_SHOW);
    UpdateWindow(main);
    SetActiveWindow(frame);
    SetForegroundWindow(frame);
    // The main window comes last so that it, and not the frame behind it, ends up active.
    SetActiveWindow(main);
    SetForegroundWindow(main);
}

// Fits the main window to the frame's top left corner, 17 narrower and 10 lower in height: a frame
// from 100, 50 to 800, 650 gives a main window at 100, 50 of 683 by 590.
void PlaceMainOnFrame(HWND frame, HWND main)
{
    SetActiveWindow(frame);
    SetForegroundWindow(frame);
    RECT place = {};
    GetWindowRect(frame, &place);
    MoveWindow(main, place.left, place.top, place.right - place.left - 17, place.bottom - place.top - 10, TRUE);
}

} // namespace

// Steps that can end the start come before the work they would waste: the restart is tried before
// a window exists, and a missing main window returns before navigation and pages are made.
bool InitInstance(HINSTANCE instance)
{
    g_Instance = instance;
    INIT_LOG(L"Initializing Common Controls\n");
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    RegisterControlsAndDialogs();
    INIT_LOG(L"Initializing New Inventory\n");
    ReplaceInventory(std::make_shared<XInventory>());
    INIT_LOG(L"Loading Options\n");
    LoadStartupOptions();
    INIT_LOG(L"Loading User\n");
    g_User.load();
    INIT_LOG(L"Test\n");
    // Comes after the loads above, so the threads started here do not run alongside them.
    StartThreads();
    // g_RestartSwitch breaks the circle: a process that has it set carries on to its windows even
    // if g_UpdateRestart is set again.
    if (g_UpdateRestart && !g_RestartSwitch) {
        if (Restart())
            return false;
        XLOG(LogLevelError, L"InitInstance", L"The restart after the update failed: the windows come up\n");
    }

    CreateTopWindows(instance);
    const HWND frame = g_FrameWindow.load();
    const HWND main = g_MainWindow.load();
    if (main != nullptr)
        CreateTitleBar(main);
    if (main == nullptr) {
        XLOG(LogLevelError, L"InitInstance", L"Failed creating main window\n");
        return false;
    }
    CreateNavigation(main);
    CreatePages(main);
    ShowWindows(frame, main);
    if (g_User.loggedIn)
        ShowPanel(Page::Home, kNavHome, kNavHome, false);
    else
        ShowPanel(Page::Login, kNavLogin, kHelpKeyLogin, false);
    // The resize reaches OnSize, which lays out the pages. In a minimised start that is skipped,
    // and RepaintShownWindows does it when the windows are shown.
    PlaceMainOnFrame(frame, main);
    RepeatHistoryNotice();
    if (const std::wstring notice = StartupLoginNotice(); !notice.empty() && !g_User.loggedIn)
        Shell().StatusText(notice.c_str());
    KeepTrayIcon(main);
    RefreshHomeIfAllowed();
    // The ticks, one every 10 seconds, go to the frame's window procedure, not the main window's,
    // and arrive only once messages are being dispatched.
    SetTimer(frame, IDT_SCHEDULER, 10000, nullptr);
    INIT_LOG(L"Application Initialized\n");
    SetFocus(frame);
    XEVENT(EventCategoryApplication, EventStarted, LogLevelLifecycle, L"InitInstance", L"Orvel Backup Launched\n",
           L"Orvel Backup was successfully Launched\n");
    return true;
}
