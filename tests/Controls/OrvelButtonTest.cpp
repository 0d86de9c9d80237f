/*
 * Drives a button through mouse, timer and capture messages and counts the notifications its
 * parent receives. The fixture makes the button and empties the list of commands; Run turns a Step
 * into a message or a call, and the tests compare the CN_CLICK and CN_ACTIVATE counts.
 * SendMessageW delivers straight to the window it names, whoever holds the capture, so these steps
 * do not depend on the real pointer, while PumpFor lets real timers run. Looks are checked from
 * pixels on the display, and the last test clicks with the display's own mouse.
 */
#include <gtest/gtest.h>

#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "tests/support/ControlHarness.h"

#include <string>
#include <vector>

namespace {

constexpr int kId = 4711;

// What a person (or the window system) does to the button, one step at a time.
struct Step {
    enum Kind {
        Press, Release, ReleaseOnParent, Move, MoveOut, PressOut, ReleaseOut, Ticks, Wait, Disable, Enable, Select,
        CaptureElsewhere
    };
    Kind kind;
    // Number of ticks for Ticks, milliseconds for Wait, unused by the other kinds.
    int count = 0;
};

struct Sequence {
    const char* what;
    std::vector<Step> steps;
    int clicks;
    int repeats;
    // The held flag expected after the last step, before the loop puts the button back at rest.
    bool heldAfter;
};

class OrvelButtonTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use button_
    // without checking it.
    void SetUp() override
    {
        RegisterControlClasses();
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
        // The last two numbers of the RECT are width and height, not right and bottom: the button
        // is 160 by 40, which makes (80, 20) its centre.
        button_ = CreateOrvelButton(parent_.window, kId, RECT{40, 40, 160, 40}, L"Backup", 0xFF2060A0, 0,
                                    canvas_.Context());
        ASSERT_NE(button_, nullptr);
        // Lets creation settle first; any commands it sent are then forgotten, so the tests count
        // from zero.
        PumpFor(100);
        parent_.Commands().clear();
    }

    LPARAM Centre() const { return MAKELPARAM(80, 20); }

    void Run(const Step& step)
    {
        switch (step.kind) {
        case Step::Press:
            SendMessageW(button_, WM_LBUTTONDOWN, MK_LBUTTON, Centre());
            break;
        case Step::Release:
            SendMessageW(button_, WM_LBUTTONUP, 0, Centre());
            break;
        case Step::ReleaseOnParent:
            SendMessageW(parent_.window, WM_LBUTTONUP, 0, MAKELPARAM(400, 300));
            break;
        case Step::Move:
            SendMessageW(button_, WM_MOUSEMOVE, 0, Centre());
            break;
        case Step::MoveOut:
            // Both coordinates lie outside the 160 by 40 button. MAKELPARAM packs 16-bit words, so
            // -30 arrives as 65506 unless the receiver reads the word as signed.
            SendMessageW(button_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-30, 60));
            break;
        case Step::PressOut:
            SendMessageW(button_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(-30, 60));
            break;
        case Step::ReleaseOut:
            SendMessageW(button_, WM_LBUTTONUP, 0, MAKELPARAM(-30, 60));
            break;
        case Step::Ticks:
            // Sending WM_TIMER by hand makes the number of ticks exact and takes no waiting. The
            // real timer's messages come in only while the queue is pumped, as in Wait.
            for (int i = 0; i < step.count; ++i)
                SendMessageW(button_, WM_TIMER, IDT_BUTTON_REPEAT, 0);
            break;
        case Step::Wait:
            PumpFor(static_cast<DWORD>(step.count));
            break;
        case Step::Disable:
            SetButtonDisabled(button_, 1);
            break;
        case Step::Enable:
            SetButtonDisabled(button_, 0);
            break;
        case Step::Select:
            SetButtonSelected(button_, 1);
            break;
        case Step::CaptureElsewhere:
            SetCapture(parent_.window);
            break;
        }
    }

    // Declared before parent_ and so destroyed after it; the button is created with this canvas's
    // context.
    PixelCanvas canvas_{640, 480};
    TestParent parent_;
    HWND button_ = nullptr;
};

TEST_F(OrvelButtonTest, MessageSequencesSendTheirNotifications)
{
    using S = Step;
    const std::vector<Sequence> sequences = {
        {"press and release inside", {{S::Move}, {S::Press}, {S::Release}}, 1, 0, false},
        {"held for three ticks, then released", {{S::Press}, {S::Ticks, 3}, {S::Release}}, 1, 3, false},
        // The pointer leaving a held button takes its capture: the press is over, and the release
        // happens over another window.
        {"press, move out, release elsewhere, then ticks and time",
         {{S::Move}, {S::Press}, {S::MoveOut}, {S::ReleaseOnParent}, {S::Ticks, 100}, {S::Wait, 500}},
         0, 0, false},
        {"press, move out, ticks before any release", {{S::Press}, {S::MoveOut}, {S::Ticks, 10}}, 0, 0, false},
        {"another window takes the capture while held", {{S::Press}, {S::CaptureElsewhere}, {S::Ticks, 10}}, 0, 0,
         false},
        {"press on a disabled button", {{S::Disable}, {S::Press}, {S::Ticks, 5}, {S::Wait, 300}, {S::Release}}, 0, 0,
         false},
        {"press on a selected button", {{S::Select}, {S::Press}, {S::Ticks, 5}, {S::Wait, 300}, {S::Release}}, 0, 0,
         false},
        {"re-enabled after a press on the disabled button",
         {{S::Disable}, {S::Press}, {S::ReleaseOnParent}, {S::Enable}, {S::Ticks, 5}, {S::Wait, 500}}, 0, 0, false},
        {"disabled while held", {{S::Press}, {S::Ticks, 3}, {S::Disable}, {S::Ticks, 5}, {S::Wait, 300}}, 0, 3, false},
        {"still held after ticks", {{S::Press}, {S::Ticks, 2}}, 0, 2, true},
        // A press made elsewhere (on a dialog that closed under the pointer) ends over this button.
        {"release without a press", {{S::Release}}, 0, 0, false},
        {"hovered, then a release without a press", {{S::Move}, {S::Release}, {S::Wait, 300}}, 0, 0, false},
        {"a press whose capture went elsewhere, released later", {{S::Press}, {S::CaptureElsewhere}, {S::Release}}, 0,
         0, false},
        // The hover's capture brings the button a press made beside it (on the control the pointer
        // moved on to before the move was handled): the press and its release are not this button's.
        {"hovered, then a press and release beside it", {{S::Move}, {S::PressOut}, {S::ReleaseOut}}, 0, 0, false},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.what);
        for (const Step& step : sequence.steps)
            Run(step);
        // Messages still in the queue are handled before the counts are read.
        Pump();
        EXPECT_EQ(parent_.CountCommands(CN_CLICK), sequence.clicks);
        EXPECT_EQ(parent_.CountCommands(CN_ACTIVATE), sequence.repeats);
        EXPECT_EQ(ButtonStateOf(button_).held, sequence.heldAfter);
        // The counts alone would not show a notification that carries the wrong id or sender.
        for (const Command& command : parent_.Commands()) {
            EXPECT_EQ(command.id, kId);
            EXPECT_EQ(command.from, button_);
        }
        // The next sequence starts from a button at rest.
        SendMessageW(button_, WM_LBUTTONUP, 0, MAKELPARAM(-30, 60));
        // A sequence may leave the capture with the parent and the button disabled or selected, so
        // all three are undone. Clearing the commands comes last, so that nothing sent during this
        // clean-up counts for the next sequence.
        ReleaseCapture();
        SetButtonDisabled(button_, 0);
        SetButtonSelected(button_, 0);
        Pump();
        parent_.Commands().clear();
    }
}

// The repeat quickens: 18 ticks of 100 ms after the first, then 60 of 50 ms, then 25 ms; the
// counter measures the time held in those steps.
TEST_F(OrvelButtonTest, AButtonHeldForAHundredTicksRepeatsEveryTick)
{
    SendMessageW(button_, WM_LBUTTONDOWN, MK_LBUTTON, Centre());
    for (int i = 0; i < 100; ++i)
        SendMessageW(button_, WM_TIMER, IDT_BUTTON_REPEAT, 0);
    EXPECT_EQ(parent_.CountCommands(CN_ACTIVATE), 100);
    // The 100 ticks split into 1 + 18 + 60 + 21, which gives 200 + 1800 + 3000 + 1050 = 6050. The
    // last 21 ticks still add 50 each.
    EXPECT_EQ(ButtonRecord(button_)->repeatCounter, 200 + 18 * 100 + 60 * 50 + 21 * 50);
    SendMessageW(button_, WM_LBUTTONUP, 0, Centre());
    // However many repeats came before it, the release inside adds a single click.
    EXPECT_EQ(parent_.CountCommands(CN_CLICK), 1);
}

TEST_F(OrvelButtonTest, AHeldButtonRepeatsOnItsOwnTimer)
{
    SendMessageW(button_, WM_LBUTTONDOWN, MK_LBUTTON, Centre());
    PumpFor(1000);
    // First tick at 200 ms, the second 200 ms later, then every 100 ms: about 8 in a second.
    const int repeats = parent_.CountCommands(CN_ACTIVATE);
    // Ticks are due at 200 and 400 ms, then from 500 to 1000, which makes 8. The bounds are wide
    // because timer messages can come late on a busy machine.
    EXPECT_GE(repeats, 5);
    EXPECT_LE(repeats, 11);
    SendMessageW(button_, WM_LBUTTONUP, 0, Centre());
    const int atRelease = parent_.CountCommands(CN_ACTIVATE);
    // Long enough for several more ticks if the timer were still running.
    PumpFor(400);
    EXPECT_EQ(parent_.CountCommands(CN_ACTIVATE), atRelease) << "the release stops the repeat";
}

// Counts pixels whose red, green and blue all exceed 0xA0 (160), so light caption text counts
// while a dark or strongly coloured face does not. The area's right and bottom edges are excluded.
int LightPixels(HWND window, RECT area)
{
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            const uint32_t rgb = WindowPixel(window, x, y);
            if (((rgb >> 16) & 0xFF) > 0xA0 && ((rgb >> 8) & 0xFF) > 0xA0 && (rgb & 0xFF) > 0xA0)
                ++count;
        }
    return count;
}

TEST_F(OrvelButtonTest, ACaptionWithALineBreakShowsOnTwoLines)
{
    // The face colour has 0x14 in each channel, far below the limit in LightPixels, so the face
    // itself adds nothing to the counts.
    const HWND two = CreateOrvelButton(parent_.window, 12, RECT{300, 40, 120, 44}, L"Full\r\nBackup", 0xFF141414, 0,
                                       canvas_.Context());
    SetButtonAlign(two, 1);
    UpdateWindow(two);
    PumpFor(100);
    EXPECT_GT(LightPixels(two, RECT{0, 0, 120, 22}), 10) << "the first line in the top half";
    EXPECT_GT(LightPixels(two, RECT{0, 22, 120, 44}), 10) << "the second line in the bottom half";
}

TEST_F(OrvelButtonTest, FaceSelectedAndDisabledLooksShowOnTheDisplay)
{
    UpdateWindow(button_);
    const uint32_t face = WindowPixel(button_, 10, 36);
    // The face was given as 0xFF2060A0, blue 0xA0 against red 0x20. Comparing the two channels
    // leaves room for shading that an exact colour would not.
    EXPECT_GT(face & 0xFF, (face >> 16) & 0xFF) << "the blue face";
    SetButtonSelected(button_, 1);
    UpdateWindow(button_);
    const uint32_t selected = WindowPixel(button_, 10, 36);
    EXPECT_EQ(selected & 0xFF, (selected >> 16) & 0xFF) << "the grey selected face";
    // Selection is cleared first, so that the next pixel shows the disabled look alone.
    SetButtonSelected(button_, 0);
    SetButtonDisabled(button_, 1);
    UpdateWindow(button_);
    EXPECT_EQ(WindowPixel(button_, 10, 36), 0x1E001Eu) << "no face while disabled";
    EXPECT_FALSE(SetButtonDisabled(nullptr, 1));
    EXPECT_FALSE(SetButtonDisabled(parent_.window, 1)) << "a window of another class";
}

// A real click of the pointer: pressed and released over the button by the display's own mouse.
TEST_F(OrvelButtonTest, ARealClickSendsOneClick)
{
    const POINT on = ScreenPointOf(button_, 80, 20);
    ASSERT_TRUE(StartLinuxProgram(L"/usr/bin/xdotool", L"mousemove " + std::to_wstring(on.x) + L" " +
                                                           std::to_wstring(on.y) + L" click 1"));
    // The pointer program runs on its own, so the click is waited for rather than expected at
    // once.
    EXPECT_TRUE(PumpUntil([&] { return parent_.CountCommands(CN_CLICK) > 0; }));
    // Another 300 ms would bring out a second click, or a repeat, whose first tick is due at 200
    // ms.
    PumpFor(300);
    EXPECT_EQ(parent_.CountCommands(CN_CLICK), 1);
    EXPECT_EQ(parent_.CountCommands(CN_ACTIVATE), 0) << "released before the first tick";
}

} // namespace
