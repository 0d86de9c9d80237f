/*
 * Puts a button in three states, an orb and two labels into one parent window, lets them paint,
 * and reads pixels back through WindowPixel. The classes are registered first and the canvas is
 * made before the controls, since each of them is handed its context. Most colour checks ask for a
 * margin or a count of pixels rather than an exact value, which leaves room for shading and
 * smoothed text edges.
 */
#include <gtest/gtest.h>

#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelOrb.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/TestFiles.h"

#include <string>

namespace {

// The three helpers split a pixel laid out as 0xRRGGBB: 0x2060A0 gives red 0x20, green 0x60 and
// blue 0xA0.
int Red(uint32_t rgb) { return (rgb >> 16) & 0xFF; }
int Green(uint32_t rgb) { return (rgb >> 8) & 0xFF; }
int Blue(uint32_t rgb) { return rgb & 0xFF; }

// The sixteen line breaks are more than the help label can hold: 220 pixels would leave under 14
// for each line, even before wrapping. The scroll bar check below rests on this, so shortening the
// text can break it.
const wchar_t kHelp[] =
    L"<H1>Backups</H1>\n"
    L"<ORBGREEN>Your last backup is <BOLD>recent</BOLD>.\n\n"
    L"<B1>Back up every day.</B1>\n"
    L"<B1>Keep a second copy of the repository somewhere else, so that one lost disk loses nothing.</B1>\n"
    L"<ORBEXCLUDED>Excluded files are marked so.</ORBEXCLUDED>\n"
    L"<ORBDIFF>Changed since the backup.</ORBDIFF>\n"
    L"<ORBEXISTS>In the backup.</ORBEXISTS>\n"
    L"<TAB>Indented text goes on here and wraps where the label ends.</TAB>\n"
    L"<H3>More</H3>\n"
    L"Line one\nLine two\nLine three\nLine four\nLine five\nLine six\n";

// One window holding one of each control, as a person sees it; the picture of the display is kept
// in the test's working folder.
TEST(ControlGalleryTest, OneOfEachControlOnTheDisplay)
{
    RegisterControlClasses();
    PixelCanvas canvas(640, 480);
    TestParent parent;
    ASSERT_NE(parent.window, nullptr) << "windows need a display (DISPLAY)";
    const HWND plain = CreateOrvelButton(parent.window, 1, RECT{20, 20, 130, 36}, L"Full\r\nBackup", 0xFF2060A0, 0,
                                         canvas.Context());
    const HWND selected = CreateOrvelButton(parent.window, 2, RECT{160, 20, 130, 36}, L"Home", 0xFF2060A0, 0,
                                            canvas.Context());
    SetButtonSelected(selected, 1);
    const HWND disabled = CreateOrvelButton(parent.window, 3, RECT{300, 20, 130, 36}, L"Restore", 0xFF2060A0, 0,
                                            canvas.Context());
    SetButtonDisabled(disabled, 1);
    const HWND orb = CreateOrvelOrb(parent.window, 4, RECT{460, 20, 42, 42}, L"!", 0xFF00C000, 0xFF00F0F0,
                                    L"Back up now", canvas.Context());
    const HWND title = CreateOrvelLabel(parent.window, 5, RECT{20, 80, 300, 24}, L"Orvel Backup", 0, 0xFFF0F0F0, 1, 0,
                                        14, canvas.Context(), LABEL_PLAIN);
    const HWND help = CreateOrvelLabel(parent.window, 6, RECT{20, 120, 360, 220}, kHelp, 0, 0xFFF0F0F0, 0, 0, 12,
                                       canvas.Context(), LABEL_MARKUP);
    // UpdateWindow paints just the parent; the child windows get their own paint messages while
    // PumpFor runs, so the pixels can't be read before it.
    UpdateWindow(parent.window);
    PumpFor(200);

    EXPECT_TRUE(SaveScreenshot(L"controls.png")) << "ImageMagick's import writes the display's picture";
    EXPECT_TRUE(FileExists(CurrentDirectory() + L"\\controls.png"));

    // The face colour 0xFF2060A0 has 0x80 more blue than red, so a gap of 0x30 still tells it from
    // grey when shaded.
    const uint32_t face = WindowPixel(plain, 8, 30);
    EXPECT_GT(Blue(face), Red(face) + 0x30) << "the button's face";
    const uint32_t grey = WindowPixel(selected, 8, 30);
    EXPECT_EQ(Red(grey), Blue(grey)) << "the selected face is grey";
    EXPECT_EQ(WindowPixel(disabled, 8, 30), 0x1E001Eu) << "a disabled button shows its caption only";
    const uint32_t light = WindowPixel(orb, 21, 34);
    EXPECT_GT(Green(light), Red(light) + 0x40) << "the orb's colour";
    EXPECT_EQ(LabelRecord(help)->scrollBarShown, 1);
    const uint32_t strip = WindowPixel(help, 360 - 9, 110);
    EXPECT_NE(strip, 0x1E001Eu) << "the help text's scroll bar";
    // Light text has as much red as green, so the limit on red keeps it out of the count.
    int green = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 50; ++x) {
            const uint32_t rgb = WindowPixel(help, x, y);
            if (Green(rgb) > 0x90 && Red(rgb) < 0x60)
                ++green;
        }
    EXPECT_GT(green, 50) << "the green status orb of the help text";
    // The title's colour has a red of 0xF0; strokes pass 0xA0 while their faint edges may not,
    // hence a count and not one chosen pixel.
    int titleInk = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 120; ++x)
            if (Red(WindowPixel(title, x, y)) > 0xA0)
                ++titleInk;
    EXPECT_GT(titleInk, 20) << "the title's text";
}

} // namespace
