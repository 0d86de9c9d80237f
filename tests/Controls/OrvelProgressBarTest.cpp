/*
 * Checks a progress bar at three levels: messages that change its record, the picture painted from
 * that record, and the width calculation alone. Each table case makes a bar, sends its messages in
 * order, compares the record, then paints onto a separate canvas and samples a pixel near either
 * end. The order of messages matters, since a position counts only once a maximum is set and while
 * the bar is not yet full. A last test makes, resizes and destroys bars repeatedly to see that
 * nothing is kept.
 */
#include <gtest/gtest.h>

#include "Controls/ControlWindow.h"
#include "tests/support/FreeBrushes.h"
#include "Controls/OrvelProgressBar.h"
#include "Forms/Shell/Messages.h"
#include "tests/support/ControlHarness.h"

#include <string>
#include <vector>

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 20;

struct BarMessage {
    UINT message;
    WPARAM value;
};

struct BarCase {
    const char* name;
    bool fromTemplate;
    std::vector<BarMessage> messages;
    int32_t position;
    int32_t maximum;
    // In pixels and not limited to the bar: position 15 of 10 on a 200-pixel bar gives 300.
    int32_t lastWidth;
    bool fullAtFarEnd;
};

class OrvelProgressBarTest : public ::testing::TestWithParam<BarCase> {
protected:
    void SetUp() override
    {
        RegisterOrvelProgressBar();
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
    }

    HWND MakeBar(bool fromTemplate)
    {
        const RECT place{20, 20, kWidth, kHeight};
        // A bar made from a dialog template gets no creation call: its record keeps the class defaults.
        if (fromTemplate)
            return CreateControlWindow(kOrvelProgressBarClass, L"", 0, place, parent_.window, 77);
        return CreateOrvelProgressBar(parent_.window, 77, place, 0xFF000000, 0xFF0000C0);
    }

    TestParent parent_;
};

// Blue from the bar's colour at the top of the face, where its gradient is strongest.
bool LooksFilled(uint32_t rgb)
{
    // Asking for more blue than red as well as strong blue keeps a white or grey highlight from
    // passing as fill.
    const uint32_t red = (rgb >> 16) & 0xFF;
    const uint32_t blue = rgb & 0xFF;
    return blue > 0x80 && blue > red + 0x40;
}

TEST_P(OrvelProgressBarTest, MessagesMoveThePositionAndTheDrawnWidth)
{
    const BarCase& test = GetParam();
    const HWND bar = MakeBar(test.fromTemplate);
    ASSERT_NE(bar, nullptr);
    OrvelProgressBarState* record = ProgressBarRecord(bar);
    ASSERT_NE(record, nullptr);
    // A bar made as from a template was given no colours, so both kinds get the same ones here for
    // the pixel checks to hold.
    record->barColour = 0xFF0000C0;
    record->backColour = 0xFF000000;
    for (const BarMessage& step : test.messages)
        EXPECT_EQ(SendMessageW(bar, step.message, step.value, 0), 0);
    EXPECT_EQ(record->position, test.position);
    EXPECT_EQ(record->maximum, test.maximum);
    EXPECT_EQ(record->lastWidth, test.lastWidth);

    PixelCanvas canvas(kWidth, kHeight);
    canvas.Fill(0x000000);
    PaintProgressBar(*record, canvas.Context());
    // x = 192 is reached only by a fill close to the full 200 pixels; the half-way case stops at
    // 100 and leaves it black.
    const uint32_t farEnd = canvas.Pixel(kWidth - 8, 4);
    EXPECT_EQ(LooksFilled(farEnd), test.fullAtFarEnd) << std::hex << farEnd;
    const uint32_t start = canvas.Pixel(8, 4);
    EXPECT_EQ(LooksFilled(start), test.lastWidth > 8) << std::hex << start;
    DestroyWindow(bar);
}

// Expected widths are 200 * position / (maximum - base): 1 of 4 gives 50, and 5 with maximum 10
// and base 5 gives 200. Once the position is at or above the maximum, later positions and steps
// are ignored until a new maximum arrives.
const BarCase kCases[] = {
    {"TemplateBarIgnoresPositionsAndSteps", true, {{WM_BAR_SETPOS, 5}, {WM_BAR_STEP, 0}, {WM_BAR_STEP, 0}}, 0, 0, 0,
     false},
    {"TemplateBarCountsAfterItsMaximum", true, {{WM_BAR_SETPOS, 5}, {WM_BAR_SETMAX, 4}, {WM_BAR_STEP, 0}}, 1, 4, 50,
     false},
    {"PositionAboveTheMaximumIsTakenAndFillsTheBar", false, {{WM_BAR_SETMAX, 10}, {WM_BAR_SETPOS, 15}}, 15, 10, 300,
     true},
    {"AfterAnOverrunOnlyANewMaximumCounts", false,
     {{WM_BAR_SETMAX, 10}, {WM_BAR_SETPOS, 15}, {WM_BAR_SETPOS, 3}, {WM_BAR_STEP, 0}, {WM_BAR_SETMAX, 10},
      {WM_BAR_SETPOS, 3}},
     3, 10, 60, false},
    {"PositionAtTheMaximumIgnoresSmallerPositions", false,
     {{WM_BAR_SETMAX, 10}, {WM_BAR_SETPOS, 10}, {WM_BAR_SETPOS, 4}, {WM_BAR_STEP, 0}}, 10, 10, 200, true},
    {"StepsCountUpToTheMaximumAndNoFurther", false,
     {{WM_BAR_SETMAX, 3}, {WM_BAR_STEP, 0}, {WM_BAR_STEP, 0}, {WM_BAR_STEP, 0}, {WM_BAR_STEP, 0}}, 3, 3, 200, true},
    {"HalfwayLeavesTheFarEndEmpty", false, {{WM_BAR_SETMAX, 50}, {WM_BAR_SETPOS, 25}}, 25, 50, 100, false},
    {"BaseAboveZeroFillsAtMaximumMinusBase", false, {{WM_BAR_SETMAX, 10}, {WM_BAR_SETBASE, 5}, {WM_BAR_SETPOS, 5}},
     5, 10, 200, true},
    {"MaximumEqualToTheBaseIsFullForAnyPosition", false,
     {{WM_BAR_SETMAX, 4}, {WM_BAR_SETBASE, 4}, {WM_BAR_SETPOS, 1}}, 1, 4, 200, true},
    {"MaximumEqualToTheBaseIsEmptyAtZero", false, {{WM_BAR_SETMAX, 4}, {WM_BAR_SETBASE, 4}}, 0, 4, 0, false},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, OrvelProgressBarTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BarCase>& info) { return info.param.name; });

TEST(OrvelProgressBarWidth, AnEmptyRangeNeverDividesByZero)
{
    // The arguments are width, position, maximum and base. A range of zero or less gives the full
    // width for position 1 and nothing for position 0; 200 * 1 / 3 is cut down to 66.
    EXPECT_EQ(ProgressBarFilledWidth(200, 1, 4, 4), 200);
    EXPECT_EQ(ProgressBarFilledWidth(200, 1, 3, 4), 200);
    EXPECT_EQ(ProgressBarFilledWidth(200, 0, 4, 4), 0);
    EXPECT_EQ(ProgressBarFilledWidth(200, 1, 3, 0), 66);
}

// The bar follows its window's size and gives back its back buffer with the window.
TEST(OrvelProgressBarBuffer, ResizingAndDestroyingLeakNothing)
{
    RegisterOrvelProgressBar();
    TestParent parent;
    ASSERT_NE(parent.window, nullptr);
    const auto makeAndDestroy = [&](int i) {
        const HWND bar = CreateOrvelProgressBar(parent.window, 5, RECT{0, 0, 100, 10}, 0xFF000000, 0xFF0000C0);
        // The width differs from the 100 pixels at creation and grows with i, so a buffer made for
        // an earlier size would not fit.
        SetWindowPos(bar, nullptr, 0, 0, 150 + i, 12, SWP_NOZORDER);
        SendMessageW(bar, WM_BAR_SETMAX, 10, 0);
        SendMessageW(bar, WM_BAR_SETPOS, 5, 0);
        DestroyWindow(bar);
    };
    // The first paints make what the painters keep for the process (fonts, GDI+ caches).
    for (int i = 0; i < 3; ++i)
        makeAndDestroy(i);
    // Counted after the warm-up rounds, so one object lost per bar would show as a difference of
    // 50.
    const int before = CountFreeBrushes();
    for (int i = 0; i < 50; ++i)
        makeAndDestroy(i);
    EXPECT_EQ(CountFreeBrushes(), before);
}

} // namespace
