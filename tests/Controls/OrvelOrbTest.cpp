/*
 * Exercises an orb control with real pointer moves and with mouse messages sent straight to its
 * window, then checks the status texts at the frame, the commands at the parent, and the orb's
 * state and pixels. The fixture builds the windows, parks the pointer off the orb and empties both
 * logs, so a test sees what it caused itself. Pointer moves reach the orb while messages are
 * pumped, hence the waits; a sent message has been handled when the call returns. The display's
 * pointer and g_FrameWindow outlive a single test.
 */
#include <gtest/gtest.h>

#include "Controls/Notifications.h"
#include "Controls/OrvelOrb.h"
#include "Forms/Shell/ShellGlobals.h"
#include "tests/support/ControlHarness.h"

#include <psapi.h>

#include <string>
#include <vector>

namespace {

constexpr uint64_t kCommand = 4242;

class OrvelOrbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterControlClasses();
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
        // The RECT holds left, top, width and height, not edges: the orb covers 40 to 79 on both
        // axes of the parent, so the parent's point (60, 60) is (20, 20) on the orb.
        orb_ = CreateOrvelOrb(parent_.window, kCommand, RECT{40, 40, 40, 40}, L"!", 0xFF00C000, 0xFF00F0F0,
                              L"Back up now", canvas_.Context());
        ASSERT_NE(orb_, nullptr);
        // The pointer may still rest where an earlier test left it. The logs are cleared last, so
        // texts from this settling are not counted.
        PointAt(400, 300); // away from the orb
        PumpFor(200);
        frame_.Texts().clear();
        parent_.Commands().clear();
    }

    // Moves the display's pointer to a point of the parent's client area.
    void PointAt(int x, int y)
    {
        const POINT on = ScreenPointOf(parent_.window, x, y);
        SetCursorPos(on.x, on.y);
    }

    PixelCanvas canvas_{640, 480};
    TestParent parent_;
    StatusFrame frame_;
    HWND orb_ = nullptr;
};

TEST_F(OrvelOrbTest, HoveringShowsTheHelpTextAndLeavingClearsItAtTheNextTick)
{
    PointAt(60, 60);
    ASSERT_TRUE(PumpUntil([&] { return !frame_.Texts().empty(); }));
    EXPECT_EQ(frame_.Texts().front(), L"Back up now");
    EXPECT_TRUE(OrbStateOf(orb_).hover);
    UpdateWindow(orb_);
    // The low byte is blue: the hover colour 0xFF00F0F0 has 0xF0 of it, the resting colour
    // 0xFF00C000 none, so the bounds 0x60 and 0x40 tell them apart with room for shading.
    const uint32_t lit = WindowPixel(orb_, 20, 30);
    EXPECT_GT(lit & 0xFF, 0x60u) << "the hover colour has blue";

    frame_.Texts().clear();
    PointAt(400, 300);
    ASSERT_TRUE(PumpUntil([&] { return !frame_.Texts().empty() && frame_.Texts().back().empty(); }, 1000));
    EXPECT_FALSE(OrbStateOf(orb_).hover);
    UpdateWindow(orb_);
    EXPECT_LT(WindowPixel(orb_, 20, 30) & 0xFF, 0x40u) << "back to its own colour";
}

// The orb let the capture go at the first leave; later visits are noticed only by its timer.
TEST_F(OrvelOrbTest, TheStatusLineClearsAfterEveryVisit)
{
    for (int visit = 0; visit < 3; ++visit) {
        SCOPED_TRACE(visit);
        frame_.Texts().clear();
        PointAt(55 + visit, 60);
        ASSERT_TRUE(PumpUntil([&] { return !frame_.Texts().empty() && frame_.Texts().back() == L"Back up now"; }));
        PointAt(400, 300);
        ASSERT_TRUE(PumpUntil([&] { return frame_.Texts().back().empty(); }, 1000));
    }
}

TEST_F(OrvelOrbTest, AnEmptyHelpTextClearsTheStatusLineOnEveryMove)
{
    SetOrbCaption(orb_, 0xFF00C000, 0xFF00F0F0, L"?");
    PointAt(50, 60);
    ASSERT_TRUE(PumpUntil([&] { return !frame_.Texts().empty(); }));
    for (int x = 52; x < 70; x += 4) {
        PointAt(x, 60);
        PumpFor(50);
    }
    // One move onto the orb and five across it (x = 52 to 68) could give six texts; asking for
    // three leaves room for moves merged in the queue.
    ASSERT_GE(frame_.Texts().size(), 3u);
    for (const std::wstring& text : frame_.Texts())
        EXPECT_EQ(text, L"");
}

TEST_F(OrvelOrbTest, APressReleasedOutsideSendsNothingAndOneReleasedInsideSendsItsCommand)
{
    struct Case {
        const char* what;
        LPARAM release;
        size_t commands;
    };
    // Release points are in the orb's client coordinates. MAKELPARAM(-20, 5) stores x as the
    // 16-bit 0xFFEC, which has to be read back as signed to fall left of the orb; x = 0 already
    // counts as outside.
    for (const Case& c : {Case{"released outside", MAKELPARAM(-20, 5), 0},
                          Case{"released on the edge", MAKELPARAM(0, 20), 0},
                          Case{"released inside", MAKELPARAM(20, 20), 1}}) {
        SCOPED_TRACE(c.what);
        parent_.Commands().clear();
        SendMessageW(orb_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
        EXPECT_TRUE(OrbStateOf(orb_).hover);
        SendMessageW(orb_, WM_LBUTTONUP, 0, c.release);
        EXPECT_FALSE(OrbStateOf(orb_).hover);
        ASSERT_EQ(parent_.Commands().size(), c.commands);
        if (c.commands == 1) {
            EXPECT_EQ(parent_.Commands()[0], (Command{static_cast<int>(kCommand), CN_ACTIVATE, orb_}));
        }
    }
}

// A press made elsewhere (on a dialog that closed under the pointer) ends over this orb.
TEST_F(OrvelOrbTest, AReleaseWithoutAPressOnTheOrbSendsNothing)
{
    struct Case {
        const char* what;
        bool hover;
        bool pressThenCaptureElsewhere;
    };
    for (const Case& c : {Case{"release alone", false, false}, Case{"hovered, then released", true, false},
                          Case{"pressed, capture taken away, released", false, true}}) {
        SCOPED_TRACE(c.what);
        parent_.Commands().clear();
        if (c.hover)
            SendMessageW(orb_, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
        if (c.pressThenCaptureElsewhere) {
            SendMessageW(orb_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
            // A window that loses the capture to another gets WM_CAPTURECHANGED. After the release
            // no window holds it, so the press is over before the button comes up.
            SetCapture(parent_.window);
            ReleaseCapture();
        }
        SendMessageW(orb_, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
        Pump();
        EXPECT_EQ(parent_.Commands().size(), 0u);
    }
}

TEST_F(OrvelOrbTest, ADoubleClickIsTwoClicks)
{
    const POINT on = ScreenPointOf(orb_, 20, 20);
    // At 80 ms apart the clicks can pass for a double-click, where a class with CS_DBLCLKS gets
    // WM_LBUTTONDBLCLK in place of the second WM_LBUTTONDOWN.
    ASSERT_TRUE(StartLinuxProgram(L"/usr/bin/xdotool", L"mousemove " + std::to_wstring(on.x) + L" " +
                                                           std::to_wstring(on.y) + L" click --repeat 2 --delay 80 1"));
    EXPECT_TRUE(PumpUntil([&] { return parent_.Commands().size() >= 2; }));
    // The wait above ends at two commands; this one gives an unwanted third time to arrive.
    PumpFor(300);
    EXPECT_EQ(parent_.CountCommands(CN_ACTIVATE), 2);
}

TEST_F(OrvelOrbTest, SetOrbCaptionRemovesTheHelpText)
{
    EXPECT_TRUE(SetOrbCaption(orb_, 0xFFF00000, 0xFFF0F000, L"X"));
    const OrbState state = OrbStateOf(orb_);
    EXPECT_EQ(state.caption, L"X");
    EXPECT_EQ(state.helpText, L"");
    EXPECT_EQ(state.colour, 0xFFF00000u);
    EXPECT_EQ(state.hoverColour, 0xFFF0F000u);
    PointAt(60, 60);
    ASSERT_TRUE(PumpUntil([&] { return !frame_.Texts().empty(); }));
    for (const std::wstring& text : frame_.Texts())
        EXPECT_EQ(text, L"") << "the old help text is gone";

    EXPECT_TRUE(SetOrbColours(orb_, 0xFF0000F0, 0xFF00F000));
    EXPECT_EQ(OrbStateOf(orb_).caption, L"X") << "colours leave the caption";
    EXPECT_EQ(OrbStateOf(orb_).colour, 0xFF0000F0u);
    // Null and a window of another class also give a true result, so it does not tell a caller
    // that a caption was set.
    EXPECT_TRUE(SetOrbCaption(nullptr, 0, 0, L"Y"));
    EXPECT_TRUE(SetOrbCaption(parent_.window, 0, 0, L"Y"));
    wchar_t title[32] = {};
    GetWindowTextW(parent_.window, title, 32);
    EXPECT_STREQ(title, L"Controls") << "a window of another class is left alone";
}

// If the query fails, the zeroed structure yields 0, which the caller rejects by asserting a
// reading above 0.
SIZE_T CommittedBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    // Wine reports no private bytes; the page-file use counts the process's committed memory.
    return counters.PagefileUsage;
}

// With no frame window to take it (at exit, or before the shell has made it) the posted copy of the
// help text is freed, not lost.
TEST_F(OrvelOrbTest, StatusTextsWithNowhereToGoAreFreed)
{
    // At two bytes a character this is 32 KB a copy, so the 16 MB allowed below equals 512 lost
    // copies out of 2,000.
    const std::wstring longHelp(16384, L'h');
    SetOrbCaption(orb_, 0xFF00C000, 0xFF00F0F0, L"!");
    OrbRecord(orb_)->helpText = longHelp;
    // A destroyed window leaves a handle that is not null but names nothing, so a check for null
    // alone would not catch it.
    const HWND gone = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(gone);
    g_FrameWindow = gone;
    const POINT on = ScreenPointOf(orb_, 20, 20);
    SetCursorPos(on.x, on.y);
    PumpFor(100);
    const SIZE_T before = CommittedBytes();
    // Sent moves go straight to the window procedure, so none are merged as queued ones can be.
    for (int i = 0; i < 2000; ++i)
        SendMessageW(orb_, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
    const SIZE_T after = CommittedBytes();
    // Restored before the assertions: a failing ASSERT_GT returns at once and would leave the dead
    // handle in the global.
    g_FrameWindow = frame_.window;
    ASSERT_GT(before, 0u) << "the system reports no memory use";
    // 2,000 lost copies would be 64 MB.
    EXPECT_LT(after, before + 16 * 1024 * 1024) << before << " -> " << after;
}

} // namespace
