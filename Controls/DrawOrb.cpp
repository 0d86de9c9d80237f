#include "Controls/GdiPlusSession.h"
#include "Controls/PainterShapes.h"

namespace {

// A path gradient over `ellipse` with the given colours from its edge (position 0) to its centre
// (position 1), filled over the orb.
void FillShading(Gdiplus::Graphics& graphics, const Gdiplus::RectF& ellipse, const Gdiplus::RectF& orb,
                 const Gdiplus::Color* colours, const Gdiplus::REAL* positions, INT count)
{
    Gdiplus::GraphicsPath path;
    path.AddEllipse(ellipse);
    Gdiplus::PathGradientBrush shading(&path);
    // The edge and centre colours as well: Wine's GDI+ keeps the interpolation colours but paints
    // only these two (and opaque white without them); Windows paints the interpolation colours.
    Gdiplus::Color edge = colours[0];
    INT one = 1;
    shading.SetSurroundColors(&edge, &one);
    shading.SetCenterColor(colours[count - 1]);
    // GDI+ takes the positions as writable though it only reads them.
    shading.SetInterpolationColors(colours, const_cast<Gdiplus::REAL*>(positions), count);
    graphics.FillRectangle(&shading, orb);
}

void FillRim(Gdiplus::Graphics& graphics, const Gdiplus::RectF& orb)
{
    const Gdiplus::Color colours[] = {ColourOf(0x96000000), ColourOf(0x14000000), ColourOf(0x0A000000),
                                      ColourOf(0x00000000)};
    const Gdiplus::REAL positions[] = {0.0f, 0.07f, 0.2f, 1.0f};
    FillShading(graphics, orb, orb, colours, positions, 4);
}

void FillHighlight(Gdiplus::Graphics& graphics, int x, int y, int w, int h, const Gdiplus::RectF& orb)
{
    const Gdiplus::RectF ellipse(static_cast<float>(x - w / 7), static_cast<float>(y - h / 8),
                                 static_cast<float>(w + w / 2), static_cast<float>(h + h / 2));
    const Gdiplus::Color dark[] = {ColourOf(0x50000000), ColourOf(0x00000000), ColourOf(0x00000000)};
    const Gdiplus::REAL darkAt[] = {0.0f, 0.5f, 1.0f};
    FillShading(graphics, ellipse, orb, dark, darkAt, 3);
    const Gdiplus::Color light[] = {ColourOf(0x50C8C8C8), ColourOf(0x00000000), ColourOf(0x00000000)};
    const Gdiplus::REAL lightAt[] = {0.0f, 0.4f, 1.0f};
    FillShading(graphics, ellipse, orb, light, lightAt, 3);
}

// Small orbs need their caption nudged by fractions of a pixel to sit in the middle.
Gdiplus::RectF CaptionLayout(int x, int y, int w, int h)
{
    float dx = 1.0f;
    float dy = 1.0f;
    if (h >= 42) {
        dx = 2.0f;
    } else if (h <= 14) {
        dx = 0.4f;
        dy = 0.3f;
    } else if (h == 15) {
        dx = 0.6f;
        dy = 0.35f;
    }
    return Gdiplus::RectF(x + dx, y + dy, static_cast<float>(w), static_cast<float>(h));
}

void DrawOrbCaption(Gdiplus::Graphics& graphics, int x, int y, int w, int h, const wchar_t* caption)
{
    const Gdiplus::FontFamily* family = ArialBlackFamily();
    const int em = (h / 3) * 2;
    if (family == nullptr || caption == nullptr || caption[0] == L'\0' || em <= 0)
        return;
    Gdiplus::Font font(family, static_cast<float>(em), Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::SolidBrush black(Gdiplus::Color(255, 0, 0, 0));
    graphics.DrawString(caption, -1, &font, CaptionLayout(x, y, w, h), &format, &black);
}

void FillGloss(Gdiplus::Graphics& graphics, int x, int y, int w, int h)
{
    const float top = y + 0.05f * h;
    const float bottom = static_cast<float>(static_cast<int>(y + 0.6f * h + 1.0f));
    Gdiplus::LinearGradientBrush gloss(Gdiplus::PointF(0.0f, top), Gdiplus::PointF(0.0f, bottom),
                                       ColourOf(0x96FFFFFF), ColourOf(0x00FFFFFF));
    graphics.FillEllipse(&gloss, x + 0.2f * w, top, 0.6f * w, 0.55f * h);
}

} // namespace

void DrawOrb(Gdiplus::Graphics& graphics, int x, int y, int width, int height, Argb colour, const wchar_t* caption)
{
    const Gdiplus::RectF orb(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                             static_cast<float>(height));
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    Gdiplus::GraphicsPath outline;
    outline.AddEllipse(orb);
    graphics.SetClip(&outline);
    Gdiplus::SolidBrush fill(ColourOf(colour));
    graphics.FillEllipse(&fill, orb);
    FillRim(graphics, orb);
    FillHighlight(graphics, x, y, width, height, orb);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    DrawOrbCaption(graphics, x, y, width, height, caption);
    FillGloss(graphics, x, y, width, height);
}

void DrawOrb(HDC context, int x, int y, int width, int height, Argb colour, const wchar_t* caption)
{
    if (auto graphics = GraphicsOn(context))
        DrawOrb(*graphics, x, y, width, height, colour, caption);
}
