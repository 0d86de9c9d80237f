#include <gtest/gtest.h>

#include "Controls/GdiPlusSession.h"
#include "Controls/PainterShapes.h"
#include "Controls/Painters.h"
#include "tests/support/ControlHarness.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

int Red(uint32_t rgb) { return (rgb >> 16) & 0xFF; }
int Green(uint32_t rgb) { return (rgb >> 8) & 0xFF; }
int Blue(uint32_t rgb) { return rgb & 0xFF; }

// `over` with alpha `alpha` laid on the opaque `under`, channel by channel.
uint32_t Blend(uint32_t over, int alpha, uint32_t under)
{
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int top = (over >> shift) & 0xFF;
        const int bottom = (under >> shift) & 0xFF;
        result |= static_cast<uint32_t>((top * alpha + bottom * (255 - alpha)) / 255) << shift;
    }
    return result;
}

bool Near(uint32_t actual, uint32_t expected, int tolerance)
{
    return std::abs(Red(actual) - Red(expected)) <= tolerance &&
           std::abs(Green(actual) - Green(expected)) <= tolerance &&
           std::abs(Blue(actual) - Blue(expected)) <= tolerance;
}

std::string Hex(uint32_t rgb)
{
    char text[16];
    snprintf(text, sizeof text, "%06X", rgb);
    return text;
}

// How many pixels of the area (left, top, right, bottom) pass the test.
int Count(const PixelCanvas& canvas, RECT area, const std::function<bool(uint32_t)>& test)
{
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            if (test(canvas.Pixel(x, y)))
                ++count;
    return count;
}

bool Light(uint32_t rgb)
{
    return Red(rgb) > 0xA0 && Green(rgb) > 0xA0 && Blue(rgb) > 0xA0;
}

constexpr uint32_t kKeyRgb = 0x1E001E;

class PaintersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GdiPlusReady());
        ASSERT_NE(ArialFamily(), nullptr) << "no font: every caption would be missing";
        DrawFormBackground(canvas_.Context(), RECT{0, 0, canvas_.width, canvas_.height});
    }
    PixelCanvas canvas_{400, 200};
};

TEST_F(PaintersTest, TheFormBackgroundIsTheColourKey)
{
    EXPECT_EQ(canvas_.Pixel(0, 0), kKeyRgb);
    EXPECT_EQ(canvas_.Pixel(399, 199), kKeyRgb);
    EXPECT_EQ(canvas_.Pixel(200, 100), kKeyRgb);
}

// The top of a face is the lighter colour over the face colour; its bottom fades to the face.
TEST_F(PaintersTest, AFaceIsLighterAtTheTopWithEachChannelWrapping)
{
    struct Case {
        uint32_t face;
        uint32_t lighter; // its red, green and blue, each plus 40 modulo 256
    };
    // A channel above 215 wraps: 0xF0 lightens to 0x18. One below stays above its base.
    const std::vector<Case> cases = {{0xFFF0F0F0, 0x181818}, {0xFF102030, 0x384858}, {0xFF00D8FF, 0x280027}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.face));
        EXPECT_EQ(LighterColour(c.face), 0xC8000000u | c.lighter);
        canvas_.Fill(kKeyRgb);
        DrawButtonFace(canvas_.Context(), RECT{0, 0, 200, 100}, c.face, L"", false, CaptionPlace{1, 1}, false);
        const uint32_t faceRgb = c.face & 0xFFFFFF;
        const uint32_t top = canvas_.Pixel(100, 1);
        EXPECT_TRUE(Near(top, Blend(c.lighter, 0xC8, faceRgb), 12)) << Hex(top);
        const uint32_t bottom = canvas_.Pixel(100, 98);
        EXPECT_TRUE(Near(bottom, faceRgb, 12)) << Hex(bottom);
    }
}

TEST_F(PaintersTest, ADisabledButtonIsItsGreyCaptionOnTheColourKey)
{
    DrawButtonFace(canvas_.Context(), RECT{0, 0, 160, 40}, 0xFF2060A0, L"Restore", true, CaptionPlace{1, 1}, true);
    const RECT face{0, 0, 160, 40};
    EXPECT_EQ(canvas_.Pixel(0, 0), kKeyRgb) << "corner";
    EXPECT_EQ(canvas_.Pixel(159, 39), kKeyRgb) << "corner";
    EXPECT_EQ(canvas_.Pixel(5, 20), kKeyRgb) << "no face where the caption is not";
    const int grey = Count(canvas_, face, [](uint32_t rgb) {
        return Red(rgb) > 0x30 && std::abs(Red(rgb) - Green(rgb)) < 0x20 && std::abs(Red(rgb) - Blue(rgb)) < 0x20 &&
               Red(rgb) <= 0x5A + 4;
    });
    EXPECT_GT(grey, 15) << "the caption in grey";
    EXPECT_EQ(Count(canvas_, face, [](uint32_t rgb) { return Blue(rgb) > 0x80; }), 0) << "no face colour";
}

TEST_F(PaintersTest, AnEnabledButtonHasItsFaceAndALightCaption)
{
    DrawButtonFace(canvas_.Context(), RECT{0, 0, 160, 40}, 0xFF2060A0, L"Restore", false, CaptionPlace{1, 1}, false);
    EXPECT_EQ(canvas_.Pixel(0, 0), kKeyRgb) << "the rounded corner is cut";
    EXPECT_TRUE(Near(canvas_.Pixel(10, 35), 0x2060A0, 24)) << Hex(canvas_.Pixel(10, 35));
    EXPECT_GT(Count(canvas_, RECT{0, 0, 160, 40}, Light), 15) << "the caption";
}

TEST_F(PaintersTest, AHoveredButtonGlows)
{
    DrawButtonFace(canvas_.Context(), RECT{0, 0, 160, 40}, 0xFF202020, L"", false, CaptionPlace{1, 1}, false);
    const uint32_t plain = canvas_.Pixel(80, 30);
    DrawButtonFace(canvas_.Context(), RECT{0, 0, 160, 40}, 0xFF202020, L"", true, CaptionPlace{1, 1}, false);
    const uint32_t glowing = canvas_.Pixel(80, 30);
    EXPECT_GT(Blue(glowing), Blue(plain) + 8) << Hex(plain) << " " << Hex(glowing);
}

TEST_F(PaintersTest, AProgressFaceFillsByItsPosition)
{
    struct Case {
        const char* what;
        ProgressFill fill;
        bool greenLeft;
        bool greenRight;
    };
    const std::vector<Case> cases = {
        {"position 0 draws no bar", {0, 10, 0}, false, false},
        {"half way", {0, 10, 5}, true, false},
        {"above the maximum the bar spans the face", {0, 10, 25}, true, true},
        {"a base shortens the range", {5, 10, 5}, true, true},
        {"no range at all is no division by zero", {10, 10, 3}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        canvas_.Fill(kKeyRgb);
        DrawProgressFace(canvas_.Context(), RECT{0, 0, 300, 30}, 0xFF202020, 0xFF00C000, L"Scan", false,
                         CaptionPlace{0, 1}, c.fill);
        const auto green = [](uint32_t rgb) { return Green(rgb) > Red(rgb) + 0x30; };
        EXPECT_EQ(green(canvas_.Pixel(60, 20)), c.greenLeft) << Hex(canvas_.Pixel(60, 20));
        EXPECT_EQ(green(canvas_.Pixel(280, 20)), c.greenRight) << Hex(canvas_.Pixel(280, 20));
        EXPECT_GT(Count(canvas_, RECT{0, 0, 60, 30}, Light), 10) << "the caption";
    }
}

// The row's face starts at x, or 16 pixels in when the row expands, with the +/- orb in the gap.
TEST_F(PaintersTest, ARowStartsItsFaceAfterTheExpander)
{
    Gdiplus::FontFamily* family = const_cast<Gdiplus::FontFamily*>(ArialFamily());
    Gdiplus::Font font(family, 9.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    Gdiplus::StringFormat format;
    Gdiplus::SolidBrush white(Gdiplus::Color(255, 240, 240, 240));
    const RowText text{L"Documents", &font, &format, &white};
    const auto blue = [](uint32_t rgb) { return Blue(rgb) > Red(rgb) + 0x40; };
    struct Case {
        uint32_t flags;
        bool faceAtFour;
    };
    for (const Case& c : {Case{0, true}, Case{ROW_EXPANDABLE, false}, Case{ROW_EXPANDABLE | ROW_EXPANDED, false}}) {
        SCOPED_TRACE(c.flags);
        canvas_.Fill(kKeyRgb);
        DrawRow(canvas_.Context(), nullptr, 0, 0, 300, 20, 0xFF0000C0, text, c.flags, false);
        EXPECT_EQ(blue(canvas_.Pixel(4, 12)), c.faceAtFour) << Hex(canvas_.Pixel(4, 12));
        EXPECT_TRUE(blue(canvas_.Pixel(40, 18))) << "the face further in";
        EXPECT_GT(Count(canvas_, RECT{20, 0, 300, 20}, Light), 10) << "the text";
        if (c.flags & ROW_EXPANDABLE) {
            EXPECT_GT(Count(canvas_, RECT{0, 3, 14, 17}, [](uint32_t rgb) { return Red(rgb) > 0x40; }), 20)
                << "the expander orb";
        }
    }
}

// Where the ink of an orb's caption lies: the pixels that differ from the same orb without one,
// weighted by how much they differ.
struct Ink {
    double x = 0;
    double y = 0;
    double weight = 0;
};

Ink CaptionInk(PixelCanvas& canvas, int x, int y, int w, int h, const wchar_t* caption)
{
    canvas.Fill(kKeyRgb);
    DrawOrb(canvas.Context(), x, y, w, h, 0xFFFFFFFF, L"");
    std::vector<uint32_t> bare;
    for (int py = y; py < y + h; ++py)
        for (int px = x; px < x + w; ++px)
            bare.push_back(canvas.Pixel(px, py));
    canvas.Fill(kKeyRgb);
    DrawOrb(canvas.Context(), x, y, w, h, 0xFFFFFFFF, caption);
    Ink ink;
    size_t i = 0;
    for (int py = y; py < y + h; ++py)
        for (int px = x; px < x + w; ++px, ++i) {
            const double weight = std::abs(Green(bare[i]) - Green(canvas.Pixel(px, py)));
            ink.x += weight * (px + 0.5);
            ink.y += weight * (py + 0.5);
            ink.weight += weight;
        }
    if (ink.weight > 0) {
        ink.x /= ink.weight;
        ink.y /= ink.weight;
    }
    return ink;
}

// The caption is centred in a rectangle nudged right and down by the orb's height: 0.4 and 0.3 at
// 14 pixels or less, 0.6 and 0.35 at 15, 2 and 1 at 42 or more, else 1 and 1.
TEST_F(PaintersTest, AnOrbCentresItsCaptionByItsHeight)
{
    struct Case {
        int size;
        double dx;
    };
    for (const Case& c : {Case{14, 0.4}, Case{15, 0.6}, Case{16, 1.0}, Case{41, 1.0}, Case{42, 2.0}, Case{60, 2.0}}) {
        SCOPED_TRACE(c.size);
        const Ink ink = CaptionInk(canvas_, 20, 20, c.size, c.size, L"I");
        ASSERT_GT(ink.weight, 0) << "the caption is drawn";
        EXPECT_NEAR(ink.x, 20 + c.dx + c.size / 2.0, 0.75);
        EXPECT_NEAR(ink.y, 20 + 1 + c.size / 2.0, c.size / 6.0 + 1.0);
    }
}

TEST_F(PaintersTest, AnOrbIsRoundAndGlossy)
{
    DrawOrb(canvas_.Context(), 10, 10, 60, 60, 0xFF00C000, L"!");
    EXPECT_EQ(canvas_.Pixel(11, 11), kKeyRgb) << "outside the ellipse";
    const uint32_t low = canvas_.Pixel(40, 60);
    EXPECT_GT(Green(low), Red(low) + 0x40) << Hex(low);
    const uint32_t gloss = canvas_.Pixel(40, 16);
    EXPECT_GT(Red(gloss), Red(low) + 0x20) << "the gloss lightens the top: " << Hex(gloss);
}

int Lightness(uint32_t rgb)
{
    return Red(rgb) + Green(rgb) + Blue(rgb);
}

// The rim shading is dark at the edge and fades out within a fifth of the way in, so below the
// gloss the face keeps the orb's colour (the black caption stands on it), and no pixel at the
// orb's ends is lighter than the orb: the title-bar orbs (20 pixels), the row orbs (14), the
// status orbs (24) and the home page's large ones (48).
TEST_F(PaintersTest, AnOrbShadesOnlyItsRimAndKeepsItsColourBelowTheGloss)
{
    struct Case {
        int size;
        Argb colour;
    };
    for (const Case& c : {Case{20, 0xFF5A5A5A}, Case{14, 0xFF5A5A5A}, Case{24, 0xFF00F000}, Case{48, 0xFF5A5A5A}}) {
        SCOPED_TRACE(c.size);
        canvas_.Fill(kKeyRgb);
        const int x = 20, y = 20, s = c.size;
        DrawOrb(canvas_.Context(), x, y, s, s, c.colour, L"");
        const uint32_t rgb = c.colour & 0xFFFFFF;
        const uint32_t face = canvas_.Pixel(x + s / 2, y + s * 4 / 5);
        EXPECT_TRUE(Near(face, rgb, 10)) << "the face below the gloss: " << Hex(face) << " for " << Hex(rgb);
        const uint32_t rim = canvas_.Pixel(x + s / 2, y + s - 1);
        EXPECT_LT(Lightness(rim), Lightness(face)) << "the rim is darker: " << Hex(rim);
        // Round: each row ends as far left as right, with no pixel standing out at one end.
        for (int row = 0; row < s; ++row)
            for (int i = 0; i < s / 2; ++i)
                EXPECT_EQ(canvas_.Pixel(x + i, y + row) == kKeyRgb, canvas_.Pixel(x + s - 1 - i, y + row) == kKeyRgb)
                    << "row " << row << ", " << i << " pixels in from each side";
        for (const POINT end : {POINT{x, y + s / 2}, POINT{x + s - 1, y + s / 2}, POINT{x + s / 2, y + s - 1}}) {
            const uint32_t pixel = canvas_.Pixel(end.x, end.y);
            if (pixel != kKeyRgb) {
                EXPECT_LE(Lightness(pixel), Lightness(rgb))
                    << "the orb's end at (" << end.x - x << ", " << end.y - y << ") is lighter than the orb: "
                    << Hex(pixel);
            }
        }
    }
}

// With fewer lines than fit, the rule for the thumb would divide by zero (n = 0) or invert; the
// thumb covers the track instead.
TEST_F(PaintersTest, AScrollBarWithNoRoomToScrollCoversItsTrack)
{
    struct Case {
        int visible;
        int total;
    };
    for (const Case& c : {Case{10, 9}, Case{10, 3}}) {
        SCOPED_TRACE(c.total);
        const RECT thumb = DrawScrollBar(canvas_.Context(), 100, 0, 17, 150, 0xFF000000,
                                         ScrollView{0, 0, c.visible, c.total}, ScrollHover{false, false, false});
        EXPECT_EQ(thumb.left, 100);
        EXPECT_EQ(thumb.right, 117);
        EXPECT_GE(thumb.top, 15);
        EXPECT_LE(thumb.bottom, 135);
        EXPECT_GT(thumb.bottom - thumb.top, 100);
    }
}

TEST_F(PaintersTest, AScrollBarShowsItsArrowsAndThumb)
{
    const RECT thumb = DrawScrollBar(canvas_.Context(), 100, 0, 17, 150, 0xFF000000, ScrollView{0, 0, 5, 20},
                                     ScrollHover{true, false, false});
    EXPECT_EQ(thumb.top, 16) << "the thumb starts below the up arrow";
    EXPECT_GT(thumb.bottom, thumb.top);
    // The lower left of each arrow, below the gloss and beside the glyph.
    const uint32_t up = canvas_.Pixel(103, 10);
    const uint32_t down = canvas_.Pixel(103, 150 - 17 + 10);
    EXPECT_GT(Red(up), Red(down) + 8) << "the hovered arrow is lighter: " << Hex(up) << " " << Hex(down);
    EXPECT_EQ(canvas_.Pixel(99, 70), kKeyRgb) << "nothing left of the strip";
}

// A row's text too wide for its row ends in an ellipsis after the longest start that fits, never
// part way through as though it were whole: each character here is 10 wide.
TEST(FittedTextTest, ARowTooNarrowForItsTextSaysMoreFollows)
{
    const auto measure = [](const std::wstring& text) { return 10.0f * static_cast<float>(text.size()); };
    const std::wstring row = L"Backup Completed Successfully (12/14/26 10:00:00)";
    const struct {
        const char* name;
        std::wstring text;
        float width;
        std::wstring shown;
    } cases[] = {
        {"fits", row, 490.0f, row},
        {"fits exactly", L"abc", 30.0f, L"abc"},
        {"one too many", L"abcd", 30.0f, L"ab\u2026"},
        {"a blank before the cut is left out", row, 310.0f, L"Backup Completed Successfully\u2026"},
        {"cut inside the time", row, 400.0f, L"Backup Completed Successfully (12/14/26\u2026"},
        {"only the ellipsis fits", L"abcdef", 10.0f, L"\u2026"},
        {"not even the ellipsis fits", L"abcdef", 5.0f, L"\u2026"},
        {"empty", L"", 0.0f, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring shown = FittedText(c.text, c.width, measure);
        EXPECT_EQ(shown, c.shown) << std::string(shown.begin(), shown.end());
        if (shown != c.text && measure(L"\u2026") <= c.width)
            EXPECT_LE(measure(shown), c.width);
    }
}

// The Activity Log's row of a backup, measured in the rows' own font, in the width a 280-pixel tree
// gives a row one level deep: it says more follows, and what it shows fits.
TEST(FittedTextTest, AnActivityLogRowInTheRowsFont)
{
    ASSERT_TRUE(GdiPlusReady());
    ASSERT_NE(ArialFamily(), nullptr);
    PixelCanvas canvas(300, 40);
    Gdiplus::Graphics graphics(canvas.Context());
    Gdiplus::Font font(ArialFamily(), 9.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    Gdiplus::StringFormat format;
    format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
    const auto measure = [&](const std::wstring& text) {
        Gdiplus::RectF bounds;
        graphics.MeasureString(text.c_str(), static_cast<INT>(text.size()), &font, Gdiplus::PointF(0.0f, 0.0f),
                               &format, &bounds);
        return bounds.Width;
    };
    const std::wstring row = L"Backup did NOT complete successfully: The Backup was aborted by the user";
    const float width = 280.0f - 20.0f - 36.0f - 16.0f;
    ASSERT_GT(measure(row), width) << "the row fits: nothing to show";
    const std::wstring shown = FittedText(row, width, measure);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.back(), L'\u2026');
    EXPECT_EQ(row.compare(0, shown.size() - 1, shown, 0, shown.size() - 1), 0) << "a start of the row";
    EXPECT_LE(measure(shown), width);
    // One more character of the row (its blanks left out) no longer fits.
    size_t next = shown.size() - 1;
    while (next < row.size() && row[next] == L' ')
        ++next;
    EXPECT_GT(measure(row.substr(0, next + 1) + L"\u2026"), width) << "the longest start that fits";
}

} // namespace
