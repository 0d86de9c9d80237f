#include <gtest/gtest.h>

#include "Controls/OrvelLabel.h"
#include "tests/support/ControlHarness.h"

#include <string>
#include <vector>

namespace {

// The last line ends in a line feed too. Tests that need the total read totalLines from the record
// instead of assuming it equals count.
std::wstring Lines(int count)
{
    std::wstring text;
    for (int i = 1; i <= count; ++i)
        text += L"Line " + std::to_wstring(i) + L"\n";
    return text;
}

class OrvelLabelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterControlClasses();
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
    }

    // A mark-up label as the help panel makes them, painted once.
    HWND MakeLabel(const std::wstring& text, int width, int height, int mode = LABEL_MARKUP)
    {
        // As with the button, the last two numbers of the RECT are width and height.
        const HWND label = CreateOrvelLabel(parent_.window, 77, RECT{20, 20, width, height}, text.c_str(), 0,
                                            0xFFF0F0F0, 0, 0, 12, canvas_.Context(), mode);
        UpdateWindow(label);
        Pump();
        return label;
    }

    // Dereferences without a check, so the window must be a label that still exists. The reference
    // must not be used after DestroyWindow.
    OrvelLabelState& Record(HWND label) { return *LabelRecord(label); }

    void Wheel(HWND label, int delta, int times)
    {
        // The delta travels in the high word of WPARAM. A positive one scrolls towards the first
        // line, a negative one towards the last.
        for (int i = 0; i < times; ++i)
            SendMessageW(label, WM_MOUSEWHEEL, MAKEWPARAM(0, delta), 0);
    }

    void Click(HWND label, int x, int y, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            SendMessageW(label, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
            SendMessageW(label, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        }
    }

    // Presses on the middle of the thumb and moves the pointer by each of `moves`, then lets go.
    // Returns the first line after each move.
    std::vector<int> Drag(HWND label, const std::vector<int>& moves)
    {
        OrvelLabelState& record = Record(label);
        // Eight pixels in from the right edge, inside the 17-pixel scroll bar. This holds for
        // labels 300 wide; in another width the press would miss the thumb.
        const int x = 300 - 8;
        int y = (record.thumb.top + record.thumb.bottom) / 2;
        SendMessageW(label, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        std::vector<int> firstLines;
        for (int move : moves) {
            // Moves add up: {200, -400, 300} takes the pointer to 200, -200 and 100 pixels from
            // where it pressed.
            y += move;
            SendMessageW(label, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
            firstLines.push_back(record.firstLine);
        }
        SendMessageW(label, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        return firstLines;
    }

    PixelCanvas canvas_{640, 480};
    TestParent parent_;
};

TEST_F(OrvelLabelTest, ALongTextShowsItsScrollBar)
{
    const HWND label = MakeLabel(Lines(40), 300, 200);
    const OrvelLabelState& record = Record(label);
    EXPECT_EQ(record.scrollBarShown, 1);
    // 11 whole lines take 187 pixels; the 13 left over do not count as a visible line.
    EXPECT_EQ(record.visibleLines, 200 / 17);
    EXPECT_GT(record.totalLines, record.visibleLines);
    EXPECT_EQ(record.lastFirstLine, record.totalLines - record.visibleLines);
    EXPECT_EQ(record.thumb.left, 300 - 17);
    // Column 291 is the middle of the bar, which covers 283 to 299.
    const uint32_t strip = WindowPixel(label, 300 - 9, 100);
    EXPECT_NE(strip, 0x1E001Eu) << "the track is drawn";
    // The text colour ends in 0xF0 and the bare background in 0x1E, so looking at the lowest byte
    // is enough to tell them apart.
    int light = 0;
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 60; ++x)
            if ((WindowPixel(label, x, y) & 0xFF) > 0xA0)
                ++light;
    EXPECT_GT(light, 10) << "the first line's text";
}

TEST_F(OrvelLabelTest, TheWheelStopsAtTheTopAndAtTheLastLine)
{
    const HWND label = MakeLabel(Lines(40), 300, 200);
    const OrvelLabelState& record = Record(label);
    // One more than lastFirstLine. If the text had 40 lines with 11 visible, lastFirstLine would
    // be 29 and scrolling would stop at 30.
    const int last = record.totalLines - record.visibleLines + 1;
    Wheel(label, WHEEL_DELTA, 3);
    EXPECT_EQ(record.firstLine, 0);
    Wheel(label, -WHEEL_DELTA, 1);
    EXPECT_EQ(record.firstLine, 1) << "one line per message";
    Wheel(label, -3 * WHEEL_DELTA, 1);
    EXPECT_EQ(record.firstLine, 2) << "whatever the delta";
    // More messages than there are lines to scroll, so the limit is what stops the text.
    Wheel(label, -WHEEL_DELTA, 100);
    EXPECT_EQ(record.firstLine, last);
    Wheel(label, WHEEL_DELTA, 100);
    EXPECT_EQ(record.firstLine, 0);
}

TEST_F(OrvelLabelTest, TheArrowsStopAtTheTopAndAtTheLastLine)
{
    const HWND label = MakeLabel(Lines(40), 300, 200);
    const OrvelLabelState& record = Record(label);
    const int last = record.totalLines - record.visibleLines + 1;
    Click(label, 300 - 8, 5);
    EXPECT_EQ(record.firstLine, 0);
    Click(label, 300 - 8, 200 - 5);
    EXPECT_EQ(record.firstLine, 1);
    Click(label, 300 - 8, 200 - 5, 100);
    EXPECT_EQ(record.firstLine, last);
    // The text stands at its last line here, so a click that paged up would lower firstLine.
    Click(label, 300 - 8, 100);
    EXPECT_EQ(record.firstLine, last) << "a click on the track does not page";
    Click(label, 300 - 8, 5, 100);
    EXPECT_EQ(record.firstLine, 0);
    Click(label, 150, 200 - 5);
    EXPECT_EQ(record.firstLine, 0) << "only the scroll bar's zone reacts";
}

TEST_F(OrvelLabelTest, ALongDragJumpsAndAShortOneMovesLineByLine)
{
    const HWND label = MakeLabel(Lines(40), 300, 200);
    const OrvelLabelState& record = Record(label);
    const int last = record.totalLines - record.visibleLines + 1;
    const std::vector<int> jump = Drag(label, {60});
    EXPECT_GT(jump[0], 3) << "a drag of more than three lines' worth";
    EXPECT_EQ(record.dragDistance, 0.0f) << "a jump leaves nothing over";
    EXPECT_EQ(record.dragging, 0);

    // Starts again from the first line, and the repaint comes before Drag reads the thumb's
    // rectangle.
    SetLabelText(label, Lines(40).c_str(), 0xFFF0F0F0);
    UpdateWindow(label);
    // Ten moves of 2 pixels make 20 in all, which must be worth one to three lines, with no single
    // move advancing more than one.
    const std::vector<int> steps = Drag(label, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
    EXPECT_GE(steps.back(), 1);
    EXPECT_LE(steps.back(), 3);
    for (size_t i = 1; i < steps.size(); ++i)
        EXPECT_LE(steps[i] - steps[i - 1], 1) << "line by line";

    // 800 pixels down and then 1000 up go far beyond the 200-pixel label, so both drags must end
    // at a limit.
    const std::vector<int> toEnd = Drag(label, {400, 400});
    EXPECT_EQ(toEnd.back(), last);
    const std::vector<int> back = Drag(label, {-1000});
    EXPECT_EQ(back.back(), 0);
}

// With as many lines as fit (n = 1), or two more in a label under about 120 pixels, the pixels per
// line came out zero or negative: the text moved against the drag and below its first line.
TEST_F(OrvelLabelTest, DragsOfShortLabelsStayInRange)
{
    struct Case {
        int lines;
        int height;
    };
    // At 17 pixels a line these heights hold 6, 5, 6 and 3 whole lines, fewer than the text has,
    // so the scroll bar must show.
    for (const Case& c : {Case{8, 105}, Case{8, 100}, Case{9, 110}, Case{6, 60}}) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines in " + std::to_string(c.height));
        const HWND label = MakeLabel(Lines(c.lines), 300, c.height);
        const OrvelLabelState& record = Record(label);
        ASSERT_EQ(record.scrollBarShown, 1);
        const int last = record.totalLines - record.visibleLines + 1;
        // The text is not reset between these drags: each starts from the line where the one
        // before it ended.
        for (const std::vector<int>& moves : {std::vector<int>{5, 5, 5}, std::vector<int>{60}, std::vector<int>{-60},
                                              std::vector<int>{200, -400, 300, -5, 7}}) {
            for (int first : Drag(label, moves)) {
                EXPECT_GE(first, 0);
                EXPECT_LE(first, last);
            }
        }
        const std::vector<int> down = Drag(label, {200});
        EXPECT_EQ(down.back(), last) << "a drag down moves the text down the lines";
        // The next label is made at the same place, so this one goes first. The record is not read
        // after this.
        DestroyWindow(label);
    }
}

// A partial repaint (one scrolled band) of a text that fits must not decide a scroll bar by the
// band's height: it showed one, and with n = 0 divided by zero.
TEST_F(OrvelLabelTest, APartialRepaintOfAFittingTextShowsNoScrollBar)
{
    // 3 lines take 51 pixels and 11 take 187, the most whole lines that fit in 200.
    for (int lines : {3, 11}) {
        SCOPED_TRACE(lines);
        const HWND label = MakeLabel(Lines(lines), 300, 200);
        const OrvelLabelState& record = Record(label);
        ASSERT_EQ(record.scrollBarShown, 0);
        // A true left, top, right and bottom this time, as InvalidateRect expects. The band is one
        // line high, so judged by it even 3 lines would seem too many.
        const RECT band{0, 200 - 17, 300, 200};
        InvalidateRect(label, &band, FALSE);
        UpdateWindow(label);
        EXPECT_EQ(record.scrollBarShown, 0);
        const RECT top{0, 0, 300, 17};
        InvalidateRect(label, &top, FALSE);
        UpdateWindow(label);
        EXPECT_EQ(record.scrollBarShown, 0);
        EXPECT_EQ(WindowPixel(label, 300 - 9, 100), 0x1E001Eu) << "no track";
        DestroyWindow(label);
    }
}

TEST_F(OrvelLabelTest, AThumbDragEndsWhenTheCaptureIsTaken)
{
    const HWND label = MakeLabel(Lines(40), 300, 200);
    const OrvelLabelState& record = Record(label);
    const int y = (record.thumb.top + record.thumb.bottom) / 2;
    SendMessageW(label, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(292, y));
    ASSERT_EQ(record.dragging, 1);
    // Windows sends WM_CAPTURECHANGED to the window losing the capture before SetCapture returns,
    // so the record can be checked without pumping.
    SetCapture(parent_.window);
    EXPECT_EQ(record.dragging, 0);
    EXPECT_EQ(record.captured, 0);
    ReleaseCapture();
    // The zero WPARAM says that no button is down, and 60 pixels would be enough for a jump if the
    // drag were still on.
    SendMessageW(label, WM_MOUSEMOVE, 0, MAKELPARAM(292, y + 60));
    EXPECT_EQ(record.firstLine, 0) << "no button is held: the text stays";
}

TEST_F(OrvelLabelTest, SettingTheTextShowsItFromItsFirstLine)
{
    const HWND label = MakeLabel(Lines(40), 300, 200);
    Wheel(label, -WHEEL_DELTA, 5);
    ASSERT_EQ(Record(label).firstLine, 5);
    EXPECT_TRUE(SetLabelText(label, Lines(30).c_str(), 0xFFF0F0C8));
    // Read with no paint in between, so SetLabelText itself must have gone back to the first line.
    EXPECT_EQ(Record(label).firstLine, 0);
    EXPECT_EQ(LabelStateOf(label).colour, 0xFFF0F0C8u);
    EXPECT_EQ(LabelStateOf(label).text, Lines(30));
    // The call returns true even for a null handle or a window of another class; the parent's
    // title then shows that its text was not replaced.
    EXPECT_TRUE(SetLabelText(nullptr, L"x", 0));
    EXPECT_TRUE(SetLabelText(parent_.window, L"x", 0));
    wchar_t title[32] = {};
    GetWindowTextW(parent_.window, title, 32);
    EXPECT_STREQ(title, L"Controls") << "a window of another class is left alone";
}

TEST_F(OrvelLabelTest, APlainLabelIgnoresThePointer)
{
    const HWND label = MakeLabel(Lines(40), 300, 200, LABEL_PLAIN);
    const OrvelLabelState& record = Record(label);
    // Forty lines do not fit in 200 pixels, so the bar is absent because of the mode, not the
    // length.
    EXPECT_EQ(record.scrollBarShown, 0);
    Wheel(label, -WHEEL_DELTA, 3);
    Click(label, 292, 195);
    SendMessageW(label, WM_MOUSEMOVE, 0, MAKELPARAM(292, 100));
    EXPECT_EQ(record.firstLine, 0);
    EXPECT_EQ(record.captured, 0);
    EXPECT_NE(GetCapture(), label);
}

// The display's own wheel, turned over the label: the label took the focus when the pointer came.
TEST_F(OrvelLabelTest, TheRealWheelScrollsTheLabelUnderThePointer)
{
    const HWND label = MakeLabel(Lines(40), 300, 200);
    // Focus starts on the parent, so the last check proves that the label took it.
    SetFocus(parent_.window);
    const POINT on = ScreenPointOf(label, 150, 100);
    const std::wstring point = std::to_wstring(on.x) + L" " + std::to_wstring(on.y);
    // Button 5 is the wheel turned down in X11. The pause gives the label time to handle the
    // pointer's arrival before three turns move it three lines.
    ASSERT_TRUE(StartLinuxProgram(L"/usr/bin/xdotool",
                                  L"mousemove " + point + L" sleep 0.3 click --repeat 3 --delay 50 5"));
    EXPECT_TRUE(PumpUntil([&] { return Record(label).firstLine == 3; }));
    EXPECT_EQ(GetFocus(), label);
}

} // namespace
