#include "Controls/GdiPlusSession.h"
#include "Controls/PainterShapes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One colour of a shading and its place: 0 on the ellipse's edge, 1 at its centre.
struct ShadeStop {
    Argb colour;
    float position;
};

// The colour at `position` between the stops (ascending positions), channel by channel.
Argb ShadeAt(const ShadeStop* stops, size_t count, float position)
{
    size_t i = 0;
    while (i + 2 < count && position > stops[i + 1].position)
        ++i;
    const float span = stops[i + 1].position - stops[i].position;
    const float t = span > 0 ? std::clamp((position - stops[i].position) / span, 0.0f, 1.0f) : 1.0f;
    Argb colour = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float from = static_cast<float>((stops[i].colour >> shift) & 0xFF);
        const float to = static_cast<float>((stops[i + 1].colour >> shift) & 0xFF);
        colour |= static_cast<Argb>(std::lround(from + (to - from) * t)) << shift;
    }
    return colour;
}

// The shading of a path gradient over `ellipse` with these interpolation colours, laid over the orb
// (x, y, w, h) under the clip in force. Worked out pixel by pixel: Wine's GDI+ paints a path
// gradient from its edge colour straight to its centre colour whatever interpolation colours (or
// blend) it was given, which darkened the whole orb instead of its rim and left the caption dark
// on a dark face; and its gradient stops short of the ellipse's outermost pixels, which the fill
// below reaches, so they stood out light (at the orb's left end most). A pixel any part of which
// lies within the ellipse takes the colour of its centre's position, cut to the edge.
void FillShading(Gdiplus::Graphics& graphics, const Gdiplus::RectF& ellipse, int x, int y, int w, int h,
                 const ShadeStop* stops, size_t count)
{
    if (w <= 0 || h <= 0 || ellipse.Width <= 0 || ellipse.Height <= 0)
        return;
    const float cx = ellipse.X + ellipse.Width / 2, cy = ellipse.Y + ellipse.Height / 2;
    const float rx = ellipse.Width / 2, ry = ellipse.Height / 2;
    std::vector<Argb> pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int py = 0; py < h; ++py) {
        const float top = static_cast<float>(y + py);
        const float nearY = (std::clamp(cy, top, top + 1) - cy) / ry;
        const float midY = (top + 0.5f - cy) / ry;
        for (int px = 0; px < w; ++px) {
            const float left = static_cast<float>(x + px);
            const float nearX = (std::clamp(cx, left, left + 1) - cx) / rx;
            if (nearX * nearX + nearY * nearY > 1.0f)
                continue;
            const float midX = (left + 0.5f - cx) / rx;
            const float position = std::clamp(1.0f - std::sqrt(midX * midX + midY * midY), 0.0f, 1.0f);
            pixels[static_cast<size_t>(py) * w + px] = ShadeAt(stops, count, position);
        }
    }
    Gdiplus::Bitmap shading(w, h, w * 4, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(pixels.data()));
    const Gdiplus::InterpolationMode before = graphics.GetInterpolationMode();
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    graphics.DrawImage(&shading, Gdiplus::Rect(x, y, w, h), 0, 0, w, h, Gdiplus::UnitPixel);
    graphics.SetInterpolationMode(before);
}

// The clip of the orb's ellipse (x, y, w, h): the pixels whose centre lies inside it, row by row.
// Wine's GDI+ makes the clip of an ellipse path half a pixel off, with one pixel sticking out at its
// left end, a spur beside every orb.
void ClipToEllipse(Gdiplus::Graphics& graphics, int x, int y, int w, int h)
{
    Gdiplus::Region shape;
    shape.MakeEmpty();
    const float rx = w / 2.0f, ry = h / 2.0f;
    for (int py = 0; py < h; ++py) {
        const float dy = (py + 0.5f - ry) / ry;
        if (dy * dy >= 1.0f)
            continue;
        const float half = rx * std::sqrt(1.0f - dy * dy);
        const int left = static_cast<int>(std::ceil(rx - half - 0.5f));
        const int right = static_cast<int>(std::floor(rx + half - 0.5f));
        if (right >= left)
            shape.Union(Gdiplus::Rect(x + left, y + py, right - left + 1, 1));
    }
    graphics.SetClip(&shape);
}

void FillRim(Gdiplus::Graphics& graphics, int x, int y, int w, int h)
{
    const ShadeStop stops[] = {{0x96000000, 0.0f}, {0x14000000, 0.07f}, {0x0A000000, 0.2f}, {0x00000000, 1.0f}};
    const Gdiplus::RectF orb(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                             static_cast<float>(h));
    FillShading(graphics, orb, x, y, w, h, stops, 4);
}

void FillHighlight(Gdiplus::Graphics& graphics, int x, int y, int w, int h)
{
    const Gdiplus::RectF ellipse(static_cast<float>(x - w / 7), static_cast<float>(y - h / 8),
                                 static_cast<float>(w + w / 2), static_cast<float>(h + h / 2));
    const ShadeStop dark[] = {{0x50000000, 0.0f}, {0x00000000, 0.5f}, {0x00000000, 1.0f}};
    FillShading(graphics, ellipse, x, y, w, h, dark, 3);
    const ShadeStop light[] = {{0x50C8C8C8, 0.0f}, {0x00000000, 0.4f}, {0x00000000, 1.0f}};
    FillShading(graphics, ellipse, x, y, w, h, light, 3);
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
    ClipToEllipse(graphics, x, y, width, height);
    Gdiplus::SolidBrush fill(ColourOf(colour));
    graphics.FillRectangle(&fill, orb);
    FillRim(graphics, x, y, width, height);
    FillHighlight(graphics, x, y, width, height);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    DrawOrbCaption(graphics, x, y, width, height, caption);
    FillGloss(graphics, x, y, width, height);
}

void DrawOrb(HDC context, int x, int y, int width, int height, Argb colour, const wchar_t* caption)
{
    if (auto graphics = GraphicsOn(context))
        DrawOrb(*graphics, x, y, width, height, colour, caption);
}
