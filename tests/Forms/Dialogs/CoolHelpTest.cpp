/*
 * Drives a docked help panel against a real main frame window: where it opens, how it follows or
 * lets go of the frame, what text it shows, and how it closes. The fixture creates a new frame for
 * each of its tests and publishes it in g_FrameWindow. The panel's state lives in process-wide
 * objects, g_CoolHelp and the docked flags, so TearDown closes the panel before the frame goes.
 * Window work runs on the test thread, and messages are pumped before results that arrive through
 * the queue are checked. The placement table and the snap steps call the arithmetic directly with
 * fixed numbers.
 */
#include <gtest/gtest.h>

#include "Forms/Dialogs/DialogPortDouble.h"
#include "Forms/Dialogs/FloatingWindow.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Dialogs/OrvelCoolHelp.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/RegisterMainClasses.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellResources.h"
#include "Forms/Shell/ShellState.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/FirstPaintings.h"
#include "tests/support/RecordingDialogs.h"

#include <atomic>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

RECT WindowRect(HWND window)
{
    RECT place = {};
    GetWindowRect(window, &place);
    return place;
}

class CoolHelpTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the fixture: SetUp creates the frame from a window class
    // by name, so the classes must be registered by then.
    static void SetUpTestSuite()
    {
        LoadShellResources(GetModuleHandleW(nullptr));
        RegisterMainClasses(GetModuleHandleW(nullptr));
        RegisterControlClasses();
        RegisterChooseDLG();
        RegisterCoolHelp();
    }

    void SetUp() override
    {
        // With no double installed, AskOkCancel opens the real dialog, which the last test waits
        // for and answers. TearDown puts the recording dialogs back for the tests of other
        // fixtures.
        InstallDialogPortDouble(nullptr);
        g_WindowHidden = 0;
        // The real frame window (not layered: what is tested here does not depend on it).
        frame_ = CreateWindowExW(0, L"ORVEL_TRANSPARENT", L"Orvel Backup", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 60,
                                 40, 700, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(frame_, nullptr) << "windows need a display (DISPLAY)";
        g_FrameWindow = frame_;
        ShowWindow(frame_, SW_SHOW);
        PumpFor(100);
    }

    void TearDown() override
    {
        // Order matters: the panel closes while its frame still exists, and g_FrameWindow is
        // cleared before the window is destroyed, so the global doesn't hold a dead handle. The
        // final Pump drains what these steps left in the queue.
        g_CoolHelp.Close();
        g_FrameWindow = nullptr;
        DestroyWindow(frame_);
        InstallRecordingDialogs();
        Pump();
    }

    HWND frame_ = nullptr;
};

TEST_F(CoolHelpTest, OpensAtTheFramesRightEdgeAsHighAsTheFrameAndNoSmaller)
{
    ShowContextHelp(L"<b>Home</b> help");
    g_CoolHelp.Show(L"");
    PumpFor(100);
    const HWND panel = g_CoolHelp.frame.load();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(g_CoolHelp.pane.load(), nullptr);
    const RECT main = WindowRect(frame_);
    const RECT place = WindowRect(panel);
    // The expected place holds only where the panel fits beside the frame. With the 27-pixel
    // overlap the frame's right edge at 760 gives a left edge of 733 and a right edge of 1233, so
    // the desktop must be at least that wide.
    EXPECT_EQ(place.left, main.right - FrameEdgeOffset());
    EXPECT_EQ(place.top, main.top);
    EXPECT_EQ(place.right - place.left, 500);
    EXPECT_EQ(place.bottom - place.top, main.bottom - main.top);
    EXPECT_EQ(CoolHelpPaneText(), L"<b>Home</b> help");
    EXPECT_EQ(g_HelpDockedRight.load(), 1);
    EXPECT_EQ(g_HelpDockedTop.load(), 1);
    EXPECT_TRUE(IsWindowEnabled(frame_)) << "the panel never disables the main windows";

    // Asks for 300 by 200 and expects the panel to refuse: it keeps its width of 500 and the
    // frame's height.
    MoveWindow(panel, place.left, place.top, 300, 200, TRUE);
    const RECT shrunk = WindowRect(panel);
    EXPECT_EQ(shrunk.right - shrunk.left, 500);
    EXPECT_EQ(shrunk.bottom - shrunk.top, main.bottom - main.top);
    SaveScreenshot(L"help-panel.png");
}

// The main window's title-row orbs and its Exit button, in screen coordinates, for a main frame
// `frame` (the main window lies on its top-left corner, 17 pixels narrower).
std::vector<RECT> OrbsAndExit(const RECT& frame)
{
    // The main window's width. For a frame 717 wide it is 700, which puts the orbs at 595 to 690
    // and leaves Exit at 510 to 574, before the shift to the frame's corner.
    const int a = frame.right - frame.left - 17;
    std::vector<RECT> found = {RECT{a - 105, 32, a - 10, 52}, RECT{510, 60, 574, 110}};
    for (RECT& place : found)
        OffsetRect(&place, frame.left, frame.top);
    return found;
}

// Rectangles that merely touch don't count, because IntersectRect treats right and bottom edges as
// exclusive. The lower placement relies on this: Exit ends 110 below the frame's top, exactly
// where the panel begins.
bool Covers(const RECT& panel, const RECT& place)
{
    RECT common = {};
    return IntersectRect(&common, &panel, &place) != 0;
}

// Where the docked panel goes, the frame's edge overlapping it by 27: beside the frame while the
// screen has room there, else at the screen's right edge below the frame's title row and navigation
// buttons, leaving the orbs and Exit uncovered.
// The panel comes whole: the display is given its frame, its pane and its text only once each has
// painted its first picture.
TEST_F(CoolHelpTest, TheDisplayIsGivenThePanelWhole)
{
    std::vector<std::string> notWhole;
    bool onDisplay = false;
    {
        // Must exist before Show, since it watches the first paintings. Its findings are copied
        // out before the scope ends. Nothing is pumped in between, so the panel has to be on the
        // display by the time Show returns.
        const FirstPaintings paintings;
        g_CoolHelp.Show(L"");
        const HWND pane = g_CoolHelp.pane.load();
        ASSERT_NE(pane, nullptr);
        onDisplay = OnDisplay(pane) && OnDisplay(g_CoolHelp.frame.load());
        notWhole = paintings.NotWholeWhenShown(pane);
    }
    EXPECT_TRUE(onDisplay) << "the frame and the pane on the display once the panel was shown";
    for (const std::string& part : notWhole)
        ADD_FAILURE() << part;
}

TEST(CoolHelpPlace, BesideTheFrameOrBelowItsOrbsAndExit)
{
    const RECT screen = {0, 0, 1280, 1024};
    // The left edge is tried at the frame's right less 27. A frame ending at 807 gives 780 and a
    // right edge of 1280, which just fits. One ending at 808 would reach 1281, so the panel goes
    // back to 780 and its top drops by 110, from 60 to 170. On a 400-pixel screen the left edge
    // stays at 0 and the panel runs past the right.
    const struct {
        const char* what;
        RECT desktop;
        RECT frame;
        RECT place;
    } cases[] = {
        {"room to spare", screen, {50, 60, 767, 670}, {740, 60, 1240, 670}},
        {"room to the pixel", screen, {90, 60, 807, 670}, {780, 60, 1280, 670}},
        {"a pixel short", screen, {91, 60, 808, 670}, {780, 170, 1280, 670}},
        {"in the middle of the screen", screen, {281, 100, 998, 710}, {780, 210, 1280, 710}},
        {"at the screen's right edge", screen, {563, 0, 1280, 610}, {780, 110, 1280, 610}},
        {"a screen narrower than the panel", {0, 0, 400, 1024}, {0, 40, 717, 650}, {0, 150, 500, 650}},
        {"a screen left of the first", {-1280, 0, 0, 1024}, {-900, 20, -183, 630}, {-500, 130, 0, 630}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RECT place = DockedHelpPlace(c.frame, c.desktop, 27);
        EXPECT_EQ(place.left, c.place.left);
        EXPECT_EQ(place.top, c.place.top);
        EXPECT_EQ(place.right, c.place.right);
        EXPECT_EQ(place.bottom, c.place.bottom);
        for (const RECT& kept : OrbsAndExit(c.frame))
            EXPECT_FALSE(Covers(place, kept)) << "covers (" << kept.left << ", " << kept.top << ")";
    }
}

// The program's frame in the middle of the screen, and then carried to the screen's right edge:
// the whole panel, its close orb included, stays on the screen, below the frame's orbs and Exit.
TEST_F(CoolHelpTest, ThePanelStaysOnTheScreenBesideAFrameNearItsRightEdge)
{
    RECT desktop = {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    SetWindowPos(frame_, nullptr, (desktop.right - 700) / 2, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump();
    g_CoolHelp.Show(L"");
    PumpFor(100);
    const HWND panel = g_CoolHelp.frame.load();
    ASSERT_NE(panel, nullptr);
    // The value -1 stands for the centred frame, left where it was when the panel opened. The
    // second pass moves the frame so that its right edge lies 20 pixels from the screen's, and the
    // docked panel must adjust by itself.
    for (const int frameLeft : {-1, static_cast<int>(desktop.right) - 720}) {
        SCOPED_TRACE(frameLeft);
        if (frameLeft >= 0) {
            SetWindowPos(frame_, nullptr, frameLeft, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            Pump();
        }
        const RECT main = WindowRect(frame_);
        const RECT place = WindowRect(panel);
        EXPECT_EQ(place.right, desktop.right) << "the panel runs off the screen";
        // Shows that the panel was really pushed back. For the centred frame, with an overlap of
        // 27, this needs a desktop narrower than 1646 pixels; from that width on the panel fits
        // beside the frame.
        EXPECT_LT(place.left, main.right - FrameEdgeOffset());
        EXPECT_EQ(place.top, main.top + kPagesTop);
        EXPECT_EQ(place.bottom, main.bottom);
        EXPECT_EQ(place.right - place.left, 500);
    }
}

TEST_F(CoolHelpTest, ATextPostedWhileClosedShowsAtTheNextOpenAndTextsFollowWhileOpen)
{
    ShowContextHelp(L"First text");
    g_CoolHelp.Show(L"");
    // Checked without pumping: a text waiting at the time of Show must be in the pane when Show
    // returns. While the panel is open a new text arrives through messages, hence the PumpUntil
    // below.
    EXPECT_EQ(CoolHelpPaneText(), L"First text");
    ShowContextHelp(L"Second text");
    EXPECT_TRUE(PumpUntil([] { return CoolHelpPaneText() == L"Second text"; }));
    g_CoolHelp.Close();
    EXPECT_FALSE(g_CoolHelp.IsOpen());
    ShowContextHelp(L"Posted while closed");
    // Lets the message be handled while no pane exists, so the next check proves that the text was
    // kept and not just still queued.
    Pump();
    g_CoolHelp.Show(L"");
    EXPECT_EQ(CoolHelpPaneText(), L"Posted while closed");
}

TEST_F(CoolHelpTest, AFrameMoveCarriesThePanelOnlyWhileDocked)
{
    g_CoolHelp.Show(L"");
    const HWND panel = g_CoolHelp.frame.load();
    ASSERT_NE(panel, nullptr);
    SetWindowPos(frame_, nullptr, 100, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump();
    RECT main = WindowRect(frame_);
    EXPECT_EQ(WindowRect(panel).left, main.right - FrameEdgeOffset());
    EXPECT_EQ(WindowRect(panel).top, main.top);

    // Sets the flag directly instead of simulating a drag. The top flag is not touched, yet the
    // panel must stay put on both axes: following takes more than a docked top.
    g_HelpDockedRight = 0; // dragged away from the right edge
    const RECT before = WindowRect(panel);
    SetWindowPos(frame_, nullptr, 80, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump();
    EXPECT_EQ(WindowRect(panel).left, before.left);
    EXPECT_EQ(WindowRect(panel).top, before.top);
}

TEST_F(CoolHelpTest, TheSnapDocksWithinNinePixelsAndTheCursorTenFromTheAnchorReleases)
{
    struct Step {
        int edge;
        int cursor;
        int shift;
        int docked;
        int anchor;
    };
    // The main frame's edge at 1000; the panel's edge comes near, then the cursor moves on.
    const Step steps[] = {
        {1020, 500, 0, 0, -1},  {1009, 511, -9, 1, 511}, {1000, 515, 0, 1, 511}, {1000, 520, 0, 1, 511},
        {1000, 521, 0, 1, 511}, {1010, 531, 0, 0, -1},   {991, 540, 9, 1, 540},  {990, 541, 0, 0, -1},
    };
    // One axis is carried through all the steps, so their order matters. Edge 1009 is 9 away:
    // shift -9, docked, anchor at cursor 511. Cursor 521 with the edge still at 1000 keeps both
    // the dock and the anchor. Edge 1010 with cursor 531 releases and resets the anchor to -1.
    // Edge 990 also releases, though its cursor is just 1 from the anchor 540.
    SnapAxis axis;
    for (const Step& step : steps) {
        const int shift = SnapAxisShift(axis, step.edge, 1000, step.cursor);
        EXPECT_EQ(shift, step.shift) << step.edge << " " << step.cursor;
        EXPECT_EQ(axis.docked, step.docked) << step.edge << " " << step.cursor;
        EXPECT_EQ(axis.anchor, step.anchor) << step.edge << " " << step.cursor;
    }
    // Both edges at once: the top to the frame's top, the left to its right edge less the offset.
    SnapAxis top;
    SnapAxis right;
    RECT proposed = {680, 45, 1180, 645};
    // The left target is 700 - 27 = 673, so the panel moves 7 left and 5 up. The right edge moves
    // along, from 1180 to 1173, which keeps the width at 500.
    SnapHelpPanel(proposed, RECT{0, 40, 700, 640}, POINT{900, 300}, 27, top, right);
    EXPECT_EQ(proposed.left, 673);
    EXPECT_EQ(proposed.top, 40);
    EXPECT_EQ(proposed.right, 1173);
    EXPECT_EQ(top.docked, 1);
    EXPECT_EQ(right.docked, 1);
}

TEST_F(CoolHelpTest, HoweverTheFrameGoesTheHandlesAreCleared)
{
    g_CoolHelp.Show(L"");
    ASSERT_TRUE(g_CoolHelp.IsOpen());
    SendMessageW(g_CoolHelp.frame.load(), WM_SYSCOMMAND, SC_CLOSE, 0); // Alt+F4, the system menu's Close
    Pump();
    EXPECT_FALSE(g_CoolHelp.IsOpen());

    g_CoolHelp.Show(L"");
    const HWND panel = g_CoolHelp.frame.load();
    DestroyWindow(panel);
    // No pumping is needed here: DestroyWindow delivers its destroy messages before it returns, so
    // both handles must already be cleared.
    EXPECT_EQ(g_CoolHelp.frame.load(), nullptr);
    EXPECT_EQ(g_CoolHelp.pane.load(), nullptr);
}

TEST_F(CoolHelpTest, ClosingThePanelUnderAnOpenQuestionLeavesTheMainWindowsDisabled)
{
    g_CoolHelp.Show(L"");
    // The handle from an earlier question may still be stored here, so the thread accepts only a
    // different, non-null one.
    const HWND previous = g_ChooseDlg.dialog.load();
    std::atomic<bool> disabledAfterClose{false};
    std::atomic<bool> panelGone{false};
    // AskOkCancel blocks the test thread in its own message loop, so a second thread plays the
    // user. It posts messages rather than closing windows itself, because a window can be
    // destroyed only by the thread that created it.
    std::thread person([&] {
        HWND dialog = nullptr;
        // Waits up to about 10 seconds, 500 rounds of 20 ms, until the dialog is visible and has
        // its Cancel button. If it gives up, both flags stay false and the checks after the join
        // fail.
        for (int i = 0; i < 500 && dialog == nullptr; ++i) {
            const HWND now = g_ChooseDlg.dialog.load();
            if (now != previous && now != nullptr && GetDlgItem(now, IDC_CHOOSE_CANCEL) != nullptr &&
                IsWindowVisible(now))
                dialog = now;
            Sleep(20);
        }
        if (dialog == nullptr)
            return;
        PostMessageW(g_CoolHelp.pane.load(), WM_COMMAND, MAKEWPARAM(IDC_FLOATING_EXIT, 5), 0);
        Sleep(500);
        panelGone = !g_CoolHelp.IsOpen();
        // Read while the question is still open, which is the point of the test: closing the panel
        // must not enable the frame early. The result goes into an atomic and is checked on the
        // test thread after the join.
        disabledAfterClose = !IsWindowEnabled(frame_);
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_CHOOSE_CLOSE, 0), 0);
    });
    EXPECT_FALSE(AskOkCancel(L"Still asking"));
    // The thread holds references to this function's locals, so it must end before they are read
    // or go out of scope.
    person.join();
    EXPECT_TRUE(panelGone.load());
    EXPECT_TRUE(disabledAfterClose.load());
    EXPECT_TRUE(IsWindowEnabled(frame_));
}

} // namespace
