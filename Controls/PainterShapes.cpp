/*
 * Builds the paths, gradients and text that the painters put on a Graphics of their own. Fills and
 * captions obey the clip in force, so a rounded face is clipped with ClipToRoundedRect before it
 * is filled. Captions pass through ShownText on the way to DrawString, while FittedText shortens a
 * row with a width function its caller supplies.
 */
#include "Controls/PainterShapes.h"

#include "Controls/GdiPlusSession.h"

void AddRoundedRect(Gdiplus::GraphicsPath& path, float left, float top, float right, float bottom, float corner)
{
    // `corner` is the full width of the corner ellipse, so 10 rounds off 5 pixels. The arcs run
    // clockwise from the top left because GDI+ joins each to the end of the one before with a
    // straight side; another order would cross the sides.
    const float d = corner;
    path.AddArc(left, top, d, d, 180.0f, 90.0f);
    path.AddArc(right - d, top, d, d, 270.0f, 90.0f);
    path.AddArc(right - d, bottom - d, d, d, 0.0f, 90.0f);
    path.AddArc(left, bottom - d, d, d, 90.0f, 90.0f);
    path.CloseFigure();
}

void ClipToRoundedRect(Gdiplus::Graphics& graphics, float left, float top, float right, float bottom, float corner)
{
    Gdiplus::GraphicsPath path;
    AddRoundedRect(path, left, top, right, bottom, corner);
    // This replaces the clip set before rather than narrowing it.
    graphics.SetClip(&path);
}

void FillGlow(Gdiplus::Graphics& graphics, const Gdiplus::RectF& ellipse, const Gdiplus::RectF& area, Argb centre)
{
    Gdiplus::GraphicsPath path;
    path.AddEllipse(ellipse);
    Gdiplus::PathGradientBrush glow(&path);
    glow.SetCenterColor(ColourOf(centre));
    Gdiplus::Color surround(0, 0, 0, 0);
    // One colour serves the whole edge. The count goes by address because GDI+ writes back how
    // many it used.
    INT count = 1;
    glow.SetSurroundColors(&surround, &count);
    graphics.FillRectangle(&glow, area);
}

void FillVerticalGradient(Gdiplus::Graphics& graphics, const Gdiplus::RectF& area, float top, float bottom, Argb from,
                          Argb to)
{
    Gdiplus::LinearGradientBrush gradient(Gdiplus::PointF(0.0f, top), Gdiplus::PointF(0.0f, bottom), ColourOf(from),
                                          ColourOf(to));
    gradient.SetWrapMode(Gdiplus::WrapModeTile);
    graphics.FillRectangle(&gradient, area);
}

void DrawCaption(Gdiplus::Graphics& graphics, const wchar_t* caption, float points, Argb colour,
                 const Gdiplus::RectF& layout, CaptionPlace place)
{
    const Gdiplus::FontFamily* family = ArialFamily();
    if (family == nullptr || caption == nullptr)
        return;
    Gdiplus::Font font(family, points, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    Gdiplus::StringFormat format;
    format.SetAlignment(static_cast<Gdiplus::StringAlignment>(place.alignment));
    format.SetLineAlignment(static_cast<Gdiplus::StringAlignment>(place.lineAlignment));
    Gdiplus::SolidBrush brush(ColourOf(colour));
    const std::wstring shown = ShownText(caption);
    graphics.DrawString(shown.c_str(), static_cast<INT>(shown.size()), &font, layout, &format, &brush);
}

std::wstring ShownText(const std::wstring& text)
{
    std::wstring shown;
    shown.reserve(text.size());
    // "a\r\nb" becomes "a\nb"; a carriage return at the end or before any other character stays.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n'))
            shown += text[i];
    return shown;
}

std::wstring ShownText(const wchar_t* text)
{
    return ShownText(std::wstring(text != nullptr ? text : L""));
}

std::wstring FittedText(const std::wstring& text, float width, const std::function<float(const std::wstring&)>& measure)
{
    if (text.empty() || measure(text) <= width)
        return text;
    const auto cut = [&text](size_t length) {
        std::wstring start = text.substr(0, length);
        while (!start.empty() && (start.back() == L' ' || start.back() == L'\t'))
            start.pop_back();
        return start + L"\u2026";
    };
    // The longest start that fits, found by halves: a row's paint measures a few times only.
    size_t low = 0;
    // The whole text has already failed, and an empty one has returned, so size() - 1 cannot wrap.
    // Rounding `middle` up ends the loop: with low 3 and high 4 it tries 4, where rounding down
    // would try 3 forever. If 3 of 8 characters fit, it tries 4, 2, then 3.
    size_t high = text.size() - 1;
    while (low < high) {
        const size_t middle = (low + high + 1) / 2;
        if (measure(cut(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    // With `low` at 0 this is the ellipsis alone, which was not measured and may be wider than
    // `width`.
    return cut(low);
}

std::unique_ptr<Gdiplus::Graphics> GraphicsOn(HDC context)
{
    if (context == nullptr || !GdiPlusReady())
        return nullptr;
    return std::make_unique<Gdiplus::Graphics>(context);
}
