#pragma once
#include <windows.h>

#include "Controls/GdiPlus.h"

#include <cstdint>

// The painters of the custom controls: the background every page, panel and dialog lays down, and
// the GDI+ faces of the controls. Colours are 32-bit ARGB (alpha in the top byte), as GDI+ takes
// them. Alignments are GDI+ string alignments: 0 near, 1 centre, 2 far. Each painter makes its own
// GDI+ objects and frees them before it returns; GDI+ failures are not reported.

using Argb = uint32_t;

// The colour key of the program's layered windows, RGB(30, 0, 30): what is painted in it is
// see-through there.
constexpr Argb kColourKey = 0xFF1E001E;

// The lighter colour of a base colour: alpha 0xC8, each of red, green and blue plus 40 modulo 256
// (a byte never carries into its neighbour).
Argb LighterColour(Argb base);
// The same red, green and blue with alpha 0.
Argb FadedColour(Argb base);

// The solid pen (one pixel) and brush in the colour key, made once for the process.
HPEN BackgroundPen();
HBRUSH BackgroundBrush();

// Fills `area` (left, top, right, bottom) with the colour key, outline included.
void DrawFormBackground(HDC context, const RECT& area);

// A glossy round light with a letter on it, in the ellipse (x, y, width, height).
void DrawOrb(HDC context, int x, int y, int width, int height, Argb colour, const wchar_t* caption);
// The same on the caller's Graphics, which keeps the orb's ellipse as its clip, high-quality
// smoothing and antialiased text afterwards.
void DrawOrb(Gdiplus::Graphics& graphics, int x, int y, int width, int height, Argb colour, const wchar_t* caption);

// How a caption sits on a face.
struct CaptionPlace {
    int alignment;
    int lineAlignment;
};

// A button's rounded face with its caption; `bounds` is left, top, right, bottom. A disabled face
// is only its caption, in grey.
void DrawButtonFace(HDC context, const RECT& bounds, Argb face, const wchar_t* caption, bool hover, CaptionPlace place,
                    bool disabled);

// How full a progress face is: position / (maximum - base).
struct ProgressFill {
    int32_t base;
    int32_t maximum;
    int32_t position;
};

// A progress bar's face: the rounded back, the filled part from the left, the caption.
void DrawProgressFace(HDC context, const RECT& bounds, Argb back, Argb bar, const wchar_t* caption, bool hover,
                      CaptionPlace place, ProgressFill fill);

// What a scroll bar shows: the first visible line, the drag offset in pixels, and how many lines
// are visible and how many there are.
struct ScrollView {
    int first;
    int drag;
    int visible;
    int total;
};
struct ScrollHover {
    bool up;
    bool thumb;
    bool down;
};

// The 17-pixel scroll bar of the label, the list and the tree, in the strip (x, y, width, height).
// Returns the thumb (left, top, right, bottom) for hit-testing.
RECT DrawScrollBar(HDC context, int x, int y, int width, int height, Argb track, ScrollView view, ScrollHover hover);

// Bits of a row's flag word (bits 16 and above are not read).
enum RowFlag : uint32_t {
    ROW_EXPANDABLE = 0x1,
    ROW_EXPANDED = 0x2,
    ROW_HOT = 0x4,
    ROW_CHECKED = 0x8,
    ROW_BACKUP_ONLY = 0x10,
    ROW_IN_BACKUP = 0x20,
    ROW_CHANGED = 0x40,
    ROW_EXCLUDED = 0x80,
    ROW_HOT_EXPANDER = 0x100,
    ROW_TOOLS = 0x200,
    ROW_HOT_TOOLS = 0x400,
    ROW_HEADER = 0x800,
    ROW_HOT_HEADER = 0x1000,
};

// The text of a row and how it is written.
struct RowText {
    const wchar_t* text;
    const Gdiplus::Font* font;
    const Gdiplus::StringFormat* format;
    const Gdiplus::Brush* brush;
};

// One row of the list or the tree in (x, y, width, height); `scrollBar` leaves the scroll bar's 17
// pixels free at the right.
void DrawRow(HDC context, HICON icon, int x, int y, int width, int height, Argb face, const RowText& text,
             uint32_t flags, bool scrollBar);
