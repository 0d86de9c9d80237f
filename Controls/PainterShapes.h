#pragma once
#include "Controls/Painters.h"

#include <functional>
#include <memory>
#include <string>

// Shapes and fills the painters share.

inline Gdiplus::Color ColourOf(Argb argb)
{
    return Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb));
}

// The rounded rectangle (left, top, right, bottom) with `corner` x `corner` corner ellipses.
void AddRoundedRect(Gdiplus::GraphicsPath& path, float left, float top, float right, float bottom, float corner);
// Clips the rest of the painter's drawing to that rounded rectangle.
void ClipToRoundedRect(Gdiplus::Graphics& graphics, float left, float top, float right, float bottom, float corner);

// A path gradient over `ellipse`, `centre` at its middle fading to transparent black at its edge,
// filled over `area` under the clip in force: the glow of a hovered face.
void FillGlow(Gdiplus::Graphics& graphics, const Gdiplus::RectF& ellipse, const Gdiplus::RectF& area, Argb centre);
// The hover glow of faces and rows.
constexpr Argb kHoverGlow = 0x320064FF;

// A linear gradient from `from` at the y `top` to `to` at `bottom` (tiled beyond), over `area`.
void FillVerticalGradient(Gdiplus::Graphics& graphics, const Gdiplus::RectF& area, float top, float bottom, Argb from,
                          Argb to);

// A face's caption in "Arial" regular at `points`.
void DrawCaption(Gdiplus::Graphics& graphics, const wchar_t* caption, float points, Argb colour,
                 const Gdiplus::RectF& layout, CaptionPlace place);

// The text as GDI+ is given it: a carriage return before a line feed is left out. Windows' GDI+
// breaks the line once either way; Wine's draws the carriage return as a box.
std::wstring ShownText(const wchar_t* text);
std::wstring ShownText(const std::wstring& text);

// A row's text as it fits `width` by `measure` (the width a text takes): whole when it fits, else
// the longest start that fits with "\u2026" after it, its trailing blanks left out, so that a row too
// narrow for its text says that more follows instead of ending part way through it as though it
// were all.
std::wstring FittedText(const std::wstring& text, float width, const std::function<float(const std::wstring&)>& measure);

// The painters' Graphics on a device context; null when GDI+ is not running.
std::unique_ptr<Gdiplus::Graphics> GraphicsOn(HDC context);
