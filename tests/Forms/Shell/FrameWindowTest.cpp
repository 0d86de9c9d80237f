/*
 * Drives a real frame window and its owned main window with messages, and checks the status line,
 * balloon, window region, hit tests, moves, exit command and scheduler tick. FrameWindowTest
 * builds the windows on the test's thread and shows the frame, because some tests count its
 * pixels; posted texts take effect only while the test pumps messages. Timers are not waited for:
 * the tests send WM_TIMER with the timer's id. FrameSchedulerTest puts in its own clock and launch
 * function, so a scheduled start is stepped through without real time or a real backup. These
 * hooks are global, and TearDown removes them before the windows go.
 */
#include <gtest/gtest.h>

#include "Class/HistoryFolder.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/OrvelButton.h"
#include "Forms/Options/OptionsFrame.h"
#include "tests/support/RecordingDialogs.h"
#include "Forms/Shell/FrameStatusLine.h"
#include "Forms/Shell/FrameWindow.h"
#include "Forms/Shell/MainWindow.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/RegisterMainClasses.h"
#include "Forms/Shell/SchedulerTick.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellResources.h"
#include "Forms/Pages/ActivityLogPage.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellState.h"
#include "SSL/OpenSSL.h"
#include "Class/JobState.h"
#include "Base/ShellPort.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/FreeBrushes.h"
#include "tests/support/TestFiles.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Ids of the Home, Restore Explorer, Options and Activity Log buttons, which a scheduled start
// must enable again. Full Backup (108) and Exit (116) are not among them.
constexpr int kOpenedByStart[] = {107, 114, 115, 119};

// Times made here share one date and differ only in the time of day. The day of the week is not
// filled in and stays 0.
SYSTEMTIME At(WORD hour, WORD minute, WORD second)
{
    SYSTEMTIME time = {};
    time.wYear = 2026;
    time.wMonth = 6;
    time.wDay = 10;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

// Takes what is queued off this thread, the quit message of the frame's end included.
void DrainQueue()
{
    MSG message = {};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message != WM_QUIT)
            DispatchMessageW(&message);
}

// How many pixels of the status text's box are near white (the band and shades never are).
int BrightTextPixels(HWND frame)
{
    RECT client = {};
    GetClientRect(frame, &client);
    int bright = 0;
    // The box is 200 pixels wide and 26 high, measured from the bottom edge because the band moves
    // with the frame's height.
    for (int y = client.bottom - 56; y < client.bottom - 30; ++y)
        for (int x = 30; x < 230; x += 1) {
            const uint32_t pixel = WindowPixel(frame, x, y);
            // Each of the three colour bytes must be over 200: 0xffffff counts, 0x5a5a5a (90 each)
            // does not. With one limit for all three, their order makes no difference.
            if (((pixel >> 16) & 0xff) > 200 && ((pixel >> 8) & 0xff) > 200 && (pixel & 0xff) > 200)
                ++bright;
        }
    return bright;
}

// The shell's frame and main window as the start-up builds them, with the navigation buttons and
// the stand-in pages, shown on the display.
class FrameWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadShellResources(GetModuleHandleW(nullptr));
        RegisterMainClasses(GetModuleHandleW(nullptr));
        RegisterControlClasses();
        g_WindowHidden = 0;
        g_StatusText.clear();
        // Options start switched off; the tests that need a schedule turn dailyBackup on
        // themselves.
        g_Options.dailyBackup = 0;
        g_Options.autoUpdate = 0;
        g_Options.betaUpdates = 0;
        g_Options.autoLogin = 0;
        g_User.loggedIn = 0;
        ReplaceInventory(std::make_shared<XInventory>());
        // Not layered: Wine takes seconds to destroy a shown layered window; the frame's drawing and
        // region do not depend on it.
        frame_ = CreateWindowExW(0, L"ORVEL_TRANSPARENT", L"Orvel Backup", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                 60, 40, 700, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(frame_, nullptr) << "windows need a display (DISPLAY)";
        g_FrameWindow = frame_;
        main_ = CreateWindowExW(0, g_MainClassName.c_str(), L"Orvel Backup", WS_POPUP | WS_CLIPCHILDREN, 60, 40, 700,
                                600, frame_, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(main_, nullptr);
        g_MainWindow = main_;
        const wchar_t* captions[] = {L"Home", L"Full\r\nBackup", L"Restore\r\nExplorer", L"Options",
                                     L"Activity\r\nLog", L"Exit"};
        const int ids[] = {107, 108, 114, 115, 119, 116};
        // The last two RECT fields carry width and height here, not the right and bottom edges.
        // Button i starts at 140 + 74 * i and is 64 wide, which leaves gaps of 10; the last one
        // runs from 510 to 574.
        for (int i = 0; i < 6; ++i)
            CreateOrvelButton(main_, ids[i], RECT{140 + 74 * i, 60, 64, 50}, captions[i], 0xff191919, 0xff5a5a5a,
                              g_SharedDrawingContext);
        CreateLoginWindow(main_);
        CreateHomeWindow(main_);
        CreateProgressWindow(main_);
        CreateExplorerWindow(main_);
        CreateActivityLogWindow(main_);
        CreateSummaryWindow(main_);
        CreateOptionsWindow(main_);
        ShowWindow(frame_, SW_SHOW);
        PumpFor(100);
    }

    void TearDown() override
    {
        // The hooks go first: they capture locals of the finished test or the fixture itself, and
        // destroying the frame or draining the queue below can still run window code.
        SetStatusBalloonObserver(nullptr);
        ResetScheduler();
        SetSchedulerClock(nullptr);
        SetScheduledLaunch(nullptr);
        // The exit test has already destroyed the frame when it gets here.
        if (IsWindow(frame_))
            DestroyWindow(frame_);
        g_FrameWindow = nullptr;
        g_Pages = ShellPages();
        g_WindowHidden = 0;
        ReplaceInventory(std::make_shared<XInventory>());
        DrainQueue();
    }

    // The line changes once the queue is pumped. Callers pass temporaries that are gone by then,
    // so the posted text has to outlive this pointer.
    void PostStatus(const std::wstring& text) { Shell().StatusText(text.c_str()); }

    POINT ClientToScreenPoint(int x, int y)
    {
        POINT point{x, y};
        ClientToScreen(frame_, &point);
        return point;
    }

    // WM_NCHITTEST takes screen coordinates, so client points go through ClientToScreenPoint
    // first.
    LRESULT HitTestAt(POINT screen)
    {
        return SendMessageW(frame_, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    }

    HWND frame_ = nullptr;
    HWND main_ = nullptr;
};

TEST_F(FrameWindowTest, QuickPostsShowTheLastUntilTheLineTimerEmptiesIt)
{
    // The band may already hold bright pixels, so the text is judged by the increase over this
    // count.
    const int before = BrightTextPixels(frame_);
    PostStatus(L"first status line");
    PostStatus(L"second status line");
    PostStatus(L"Third and last");
    PumpFor(300);
    EXPECT_EQ(StatusLineText(), L"Third and last");
    EXPECT_GT(BrightTextPixels(frame_), before + 20) << "no text in the band";
    SaveScreenshot(L"frame-status-line.png");
    // The 10-second timer runs; its message empties the line.
    EXPECT_TRUE(KillTimer(frame_, IDT_STATUS_LINE));
    // Sent by hand instead of waiting. KillTimer above succeeds only for a timer that exists,
    // which shows that the posts had started one.
    SendMessageW(frame_, WM_TIMER, IDT_STATUS_LINE, 0);
    PumpFor(200);
    EXPECT_EQ(StatusLineText(), L"");
    EXPECT_LE(BrightTextPixels(frame_), before);
}

// A protection of the backup history that fails (an entry the system can't open, made by the test's
// fixture) leaves the history open and says so on the status line: at once when the frame is up,
// and, when it failed before the frame existed (the start-up's user record load), once the windows
// come up.
TEST_F(FrameWindowTest, AHistoryLeftOpenIsSaidOnTheStatusLine)
{
    const struct {
        const wchar_t* fixture;
        // False hides the frame from the code under test while the protection fails.
        bool frameUp;
    } cases[] = {
        {L"links-1", true},
        {L"links-2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameUp ? "failed with the frame up" : "failed before the frame existed");
        std::wstring folder(MAX_PATH + 1, L'\0');
        // The call returns the length without the closing null, so the resize cuts the buffer to
        // the path and the next append lands directly behind it.
        folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), &folder[0]));
        folder += std::wstring(L"\\") + c.fixture + L"\\unopenable\\working\\ALICE-History";
        ASSERT_TRUE(FileExists(folder + L"\\Orvel-2030-02-01-10-00-00-1V.zip")) << "the fixture's folder";
        // Empties the line, so that the second case can't pass on the text left by the first.
        SendMessageW(frame_, WM_TIMER, IDT_STATUS_LINE, 0);
        PumpFor(50);
        ASSERT_EQ(StatusLineText(), L"");
        const int before = BrightTextPixels(frame_);
        // Only the global is cleared; the window lives on and is put back below.
        if (!c.frameUp)
            g_FrameWindow = nullptr;
        KeepHistoryFolder(folder);
        // Must end before g_FrameWindow is restored. Otherwise a late failure would find the
        // frame, and the second case would no longer test the repeated notice.
        WaitForHistoryProtections();
        g_FrameWindow = frame_;
        if (!c.frameUp)
            RepeatHistoryNotice();
        PumpFor(300);
        EXPECT_EQ(StatusLineText(), L"The backup history is still open to other accounts: see the log.");
        EXPECT_GT(BrightTextPixels(frame_), before + 20) << "no text in the band";
        SaveScreenshot(std::wstring(L"frame-history-open-") + c.fixture + L".png");
    }
}

TEST_F(FrameWindowTest, ANullPostEmptiesTheLine)
{
    PostStatus(L"something");
    PumpFor(50);
    ASSERT_EQ(StatusLineText(), L"something");
    // Posted directly, because PostStatus always hands over a string.
    PostMessageW(frame_, WM_STATUS_TEXT, 0, 0);
    PumpFor(50);
    EXPECT_EQ(StatusLineText(), L"");
}

TEST_F(FrameWindowTest, APostWhileHiddenAsksForABalloonCutTo255)
{
    std::vector<NOTIFYICONDATAW> requests;
    // The observer copies the data, so the request can be examined after the call that made it.
    SetStatusBalloonObserver([&](const NOTIFYICONDATAW& data) { requests.push_back(data); });
    PostStatus(L"shown windows: only the line changes");
    PumpFor(50);
    EXPECT_TRUE(requests.empty());

    g_WindowHidden = 1;
    // Longer than the balloon's text field, which holds 256 characters with the closing null: of
    // the 400, 255 remain in the balloon while the status line keeps them all.
    const std::wstring longText(400, L'x');
    PostStatus(longText);
    PumpFor(50);
    ASSERT_EQ(requests.size(), 1u);
    const NOTIFYICONDATAW& balloon = requests[0];
    EXPECT_EQ(balloon.uID, 128u);
    EXPECT_EQ(balloon.hWnd, main_);
    EXPECT_TRUE(balloon.uFlags & NIF_INFO);
    EXPECT_EQ(balloon.szInfo[255], L'\0');
    EXPECT_EQ(std::wstring(balloon.szInfo), longText.substr(0, 255));
    EXPECT_EQ(std::wstring(balloon.szInfoTitle), L"Orvel Backup");
    EXPECT_EQ(balloon.dwInfoFlags, static_cast<DWORD>(NIIF_INFO));
    EXPECT_EQ(balloon.uTimeout, 4u);
    EXPECT_EQ(StatusLineText(), longText);
}

TEST_F(FrameWindowTest, TheRegionKeepsTheColumnsAndTheBandAndCutsTheCornersAndTheNotch)
{
    RECT client = {};
    GetClientRect(frame_, &client);
    const int r = client.right;
    const int b = client.bottom;
    // Each row gives a point and whether the region must contain it. Down the middle, heights 35
    // and 45 must be cut away and 300 kept, so the notch has to end between 45 and 300. Points on
    // the right and at the bottom are taken from the client size, so they don't depend on the
    // border widths.
    ExpectWindowShape(frame_, {
        {"top-left corner", 2, 2, false},
        {"top-right corner", r - 2, 2, false},
        {"above the columns (caption)", 60, 20, false},
        {"left column", 60, 100, true},
        {"right column", r - 60, 100, true},
        {"band", r / 2, b - 20, true},
        {"band's middle", r / 2, 300, true},
        {"notch", r / 2, 45, false},
        {"above the band between the columns", r / 2, 35, false},
        {"rounded bottom-left corner of the left column", 10, b - 1, false},
        {"left of the left column", 5, 200, false},
    });
}

TEST_F(FrameWindowTest, SizeChangesLeaveNoRegionsBehind)
{
    SetWindowPos(frame_, nullptr, 0, 0, 720, 620, SWP_NOMOVE | SWP_NOZORDER);
    // Counted after a first resize, so that anything made once on a size change is already in the
    // baseline.
    const int before = CountFreeBrushes();
    // The width alternates between 700 and 740 while the height runs through 600, 620 and 640, so
    // each step is a real size change.
    for (int i = 0; i < 60; ++i)
        SetWindowPos(frame_, nullptr, 0, 0, 700 + (i % 2) * 40, 600 + (i % 3) * 20, SWP_NOMOVE | SWP_NOZORDER);
    // One region leaked per resize would cost about 60, well past the 10 allowed for other use.
    EXPECT_GE(CountFreeBrushes(), before - 10);
    // GetWindowRgn copies into a region that must already exist. This copy belongs to the test,
    // which deletes it; the window's own region stays with the system.
    const HRGN shape = CreateRectRgn(0, 0, 0, 0);
    EXPECT_NE(GetWindowRgn(frame_, shape), ERROR);
    DeleteObject(shape);
}

TEST_F(FrameWindowTest, HitTestsGiveTheSizingCornerAndTheCaption)
{
    RECT place = {};
    GetWindowRect(frame_, &place);
    // The sizing corner answers 20 pixels in and 30 up from the bottom right. Going up to 80 or in
    // to 60 must give the caption again, which bounds the corner on both sides.
    EXPECT_EQ(HitTestAt(POINT{place.right - 20, place.bottom - 30}), HTBOTTOMRIGHT);
    EXPECT_EQ(HitTestAt(POINT{place.right - 20, place.bottom - 80}), HTCAPTION);
    EXPECT_EQ(HitTestAt(POINT{place.right - 60, place.bottom - 30}), HTCAPTION);
    // The middle of the window counts as caption as well, which lets the user drag the frame by
    // its body.
    EXPECT_EQ(HitTestAt(ClientToScreenPoint(350, 300)), HTCAPTION);
    RECT client = {};
    GetClientRect(frame_, &client);
    EXPECT_EQ(HitTestAt(ClientToScreenPoint(client.right / 2, client.bottom - 20)), HTCAPTION);
}

TEST_F(FrameWindowTest, TheMainWindowFollowsMovesAndSizes)
{
    SetWindowPos(frame_, nullptr, 120, 90, 760, 640, SWP_NOZORDER);
    PumpFor(50);
    RECT frame = {};
    RECT main = {};
    GetWindowRect(frame_, &frame);
    GetWindowRect(main_, &main);
    EXPECT_EQ(main.left, frame.left);
    EXPECT_EQ(main.top, frame.top);
    // The main window stays 17 narrower and 10 lower than the frame: 760 by 640 gives 743 by 630.
    EXPECT_EQ(main.right - main.left, frame.right - frame.left - 17);
    EXPECT_EQ(main.bottom - main.top, frame.bottom - frame.top - 10);
}

// As a user: the frame is dragged with the mouse and the main window comes along. Wine gives a
// click on the main window's see-through colour to the main window (Windows passes it to the frame
// below), so the drag takes the strip of the frame's right column that the main window leaves free.
TEST_F(FrameWindowTest, DraggingTheFrameMovesBothWindows)
{
    // The layered style has to be set before SetLayeredWindowAttributes, which fails on a window
    // without it.
    SetWindowLongW(main_, GWL_EXSTYLE, GetWindowLongW(main_, GWL_EXSTYLE) | WS_EX_LAYERED);
    SetLayeredWindowAttributes(main_, kMainColourKey, 0, LWA_COLORKEY);
    ShowWindow(main_, SW_SHOW);
    // Topmost, so that no other window covers the point where the mouse grabs.
    SetWindowPos(frame_, HWND_TOPMOST, 100, 100, 700, 600, 0);
    PumpFor(300);
    SaveScreenshot(L"frame-drag-before.png");
    RECT start = {};
    GetWindowRect(frame_, &start);
    // The main window leaves 17 pixels free at the frame's right edge. With the frame from 100 to
    // 800 the strip starts at 783, and the grab point 787, 400 lies inside it.
    const POINT grab{start.right - 13, start.top + 300};
    // Checked before the mouse moves: the drag works only if the point belongs to the frame and
    // counts as its caption.
    ASSERT_EQ(WindowFromPoint(grab), frame_);
    ASSERT_EQ(HitTestAt(grab), HTCAPTION);
    // The mouse moves in two steps of 60, 40 with the button down, and the pauses give the window
    // system time to see each stage.
    const std::wstring script = L"mousemove " + std::to_wstring(grab.x) + L" " + std::to_wstring(grab.y) +
                                L" sleep 0.3 mousedown 1 sleep 0.3 mousemove " + std::to_wstring(grab.x + 60) + L" " +
                                std::to_wstring(grab.y + 40) + L" sleep 0.3 mousemove " +
                                std::to_wstring(grab.x + 120) + L" " + std::to_wstring(grab.y + 80) +
                                L" sleep 0.5 mouseup 1";
    ASSERT_TRUE(StartLinuxProgram(L"/usr/bin/xdotool", script));
    RECT frame = {};
    const bool moved = PumpUntil(
        [&] {
            GetWindowRect(frame_, &frame);
            // The full drag would bring the frame from 100, 100 to 220, 180; 20 pixels less each
            // way are accepted.
            return frame.left >= 200 && frame.top >= 160;
        },
        15000);
    // The button is released half a second after the last move, so pumping goes on until the drag
    // is over and both windows have settled.
    PumpFor(1500);
    SaveScreenshot(L"frame-drag-after.png");
    ASSERT_TRUE(moved) << "the frame stayed at " << frame.left << ", " << frame.top;
    GetWindowRect(frame_, &frame);
    RECT main = {};
    GetWindowRect(main_, &main);
    EXPECT_EQ(main.left, frame.left);
    EXPECT_EQ(main.top, frame.top);
    EXPECT_EQ(main.right - main.left, frame.right - frame.left - 17);
    EXPECT_EQ(main.bottom - main.top, frame.bottom - frame.top - 10);
    SetWindowPos(frame_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Command 105 leaves the program, asking first while backups are scheduled.
TEST_F(FrameWindowTest, TheExitCommandAsksWhileBackupsAreScheduled)
{
    g_ExitDone = 0;
    g_Options.dailyBackup = 1;
    DialogScript stay;
    // The scripted answer false stands for Cancel: the command must return 1 and leave the window
    // and g_ExitDone alone.
    stay.okCancel = {false};
    ScriptDialogs(stay);
    EXPECT_EQ(SendMessageW(frame_, WM_COMMAND, 105, 0), 1);
    EXPECT_TRUE(IsWindow(frame_));
    EXPECT_EQ(g_ExitDone.load(), 0);
    const std::vector<std::wstring> calls = DialogCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], L"AskOkCancel: You have backups scheduled.\nOrvel Backup needs to be running to Backup your "
                        L"computer.\nExit anyway?");

    DialogScript leave;
    leave.okCancel = {true};
    ScriptDialogs(leave);
    // The window is destroyed during this call, so the checks after it use only handles and
    // globals.
    SendMessageW(frame_, WM_COMMAND, 105, 0);
    EXPECT_FALSE(IsWindow(frame_));
    EXPECT_FALSE(IsWindow(main_)) << "the owned main window outlived the frame";
    EXPECT_EQ(g_ExitDone.load(), 1);
    EXPECT_EQ(g_FrameWindow.load(), nullptr);
    ScriptDialogs(DialogScript());
    // Cleared again, so that later tests don't start with the exit marked as done.
    g_ExitDone = 0;
}

// The scheduler tick on the frame, with its clock and its launch in the test's hands.
class FrameSchedulerTest : public FrameWindowTest {
protected:
    void SetUp() override
    {
        // The base comes first: the steps below need its main window, buttons and pages.
        FrameWindowTest::SetUp();
        ResetScheduler();
        // The clock and the launch capture this fixture; the base TearDown removes both.
        SetSchedulerClock([this] { return now_; });
        SetScheduledLaunch([this] {
            ++launches_;
            return true;
        });
        g_Options.dailyBackup = 1;
        g_Options.scheduleTime = At(14, 30, 0);
        // Begins with the opposite of what a start must bring about, disabled buttons and the
        // Progress page, so the checks can't pass by default.
        for (const int id : kOpenedByStart)
            SetButtonDisabled(GetDlgItem(main_, id), 1);
        ShowPanel(Page::Progress, kNavFullBackup, kNavFullBackup, false);
    }

    // The clock is set before the tick because the handler runs inside SendMessageW. The pumping
    // afterwards lets messages posted by the tick arrive.
    void TickAt(const SYSTEMTIME& now)
    {
        now_ = now;
        SendMessageW(frame_, WM_TIMER, IDT_SCHEDULER, 0);
        PumpFor(50);
    }

    // A login that fails at once: its only repository is a folder that does not exist.
    void FailALogin()
    {
        const std::wstring missing = MakeScratchDir(L"frame-failed-login") + L"\\nothing-here";
        g_User.repositories = {std::string(missing.begin(), missing.end())};
        g_User.repositoryKeys = {""};
        auto* connection = new OpenSSL(false, 1, true, false, false);
        // With both flags at 0 the frame takes the result for a failed login, and its handler has
        // run when SendMessageW returns.
        connection->connected = 0;
        connection->authorised = 0;
        SendMessageW(frame_, WM_LOGIN_RESULT, reinterpret_cast<WPARAM>(connection), 0);
        PumpFor(100);
    }

    SYSTEMTIME now_ = {};
    // Counts each call of the launch function, including those that answer false.
    int launches_ = 0;
};

// No tick falls on 14:30:00 itself. The one at 14:30:01 is the first after the scheduled second
// and must launch; the one at 14:30:05 must not launch again.
TEST_F(FrameSchedulerTest, TheScheduledSecondStartsOneBackupOnTheHomePage)
{
    TickAt(At(14, 29, 55));
    EXPECT_EQ(launches_, 0);
    TickAt(At(14, 30, 1));
    TickAt(At(14, 30, 5));
    EXPECT_EQ(launches_, 1);
    EXPECT_EQ(StatusLineText(), L"Scheduled Backup Starting...");
    for (const int id : kOpenedByStart)
        EXPECT_FALSE(ButtonStateOf(GetDlgItem(main_, id)).disabled) << id;
    EXPECT_EQ(CurrentPageId(), kNavHome);
    // Style bits are read because a page of a hidden main window never counts as visible to
    // IsWindowVisible.
    EXPECT_TRUE(GetWindowLongW(g_Pages.home, GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(GetWindowLongW(g_Pages.progress, GWL_STYLE) & WS_VISIBLE);
}

TEST_F(FrameSchedulerTest, AFailedLoginStillLetsTheScheduledBackupStart)
{
    FailALogin();
    EXPECT_EQ(g_User.loggedIn, 0);
    // The failure must leave a job state behind for the scheduled backup to use.
    EXPECT_NE(g_Inventory.load(), nullptr) << "a failed login left no job state";
    TickAt(At(14, 29, 55));
    TickAt(At(14, 30, 2));
    EXPECT_EQ(launches_, 1);
    EXPECT_EQ(StatusLineText(), L"Scheduled Backup Starting...");
}

TEST_F(FrameSchedulerTest, NoStatusTextWhenNothingWasLaunched)
{
    // Replaces the launch from SetUp with one that is counted but reports that nothing was
    // started.
    SetScheduledLaunch([this] {
        ++launches_;
        return false;
    });
    TickAt(At(14, 29, 55));
    TickAt(At(14, 30, 2));
    // One call shows that the tick did try, so the missing text comes from the false answer and
    // not from a missed schedule.
    EXPECT_EQ(launches_, 1);
    EXPECT_NE(StatusLineText(), L"Scheduled Backup Starting...");
}

} // namespace
