/*
 * Draws a vertical scroll bar, track first, then the two arrows, then the thumb over the track,
 * and returns the thumb's rectangle to the caller. The rectangle is computed before any drawing,
 * so it comes back even when there is no graphics to draw with. Track and thumb each set a clip
 * that stays on the graphics, which is why the arrows between them save and restore its state.
 */
#include "Controls/PainterShapes.h"

namespace {

void DrawTrack(Gdiplus::Graphics& graphics, float x, float y, float w, float h, Argb track)
{
    // The whole rectangle gets the key colour first; the clip set next then keeps the track off
    // the corners and off four pixels at each end, where the key colour remains.
    Gdiplus::SolidBrush key(ColourOf(kColourKey));
    graphics.FillRectangle(&key, x, y, w, h);
    ClipToRoundedRect(graphics, x, y + 4.0f, x + w, y + h - 4.0f, 7.0f);
    Gdiplus::SolidBrush fill(ColourOf(track));
    graphics.FillRectangle(&fill, x, y, w, h);
    Gdiplus::LinearGradientBrush shade(Gdiplus::PointF(x, 0.0f), Gdiplus::PointF(x + w, 0.0f), ColourOf(0xFF464646),
                                       ColourOf(0xC8464646));
    graphics.FillRectangle(&shade, x, y, w, h);
}

// The arrows are orbs of their own; each is drawn on a saved state so that its clip ends with it.
void DrawArrow(Gdiplus::Graphics& graphics, int x, int y, const wchar_t* glyph, bool hover)
{
    const Gdiplus::GraphicsState state = graphics.Save();
    DrawOrb(graphics, x, y, 15, 15, hover ? 0xFF969696 : 0xFF5A5A5A, glyph);
    graphics.Restore(state);
}

// The thumb's top and bottom. With fewer lines than fit (n below 1) the thumb covers the whole
// track, where the rule below would divide by zero.
RECT PlaceThumb(int x, int y, int w, int h, ScrollView view)
{
    const int n = view.total - view.visible + 1;
    if (n < 1)
        return RECT{x, y + 16, x + w, y + h - 16};
    const int e = (y + h - 17) / n + 75;
    const int f = (y + h - e - 17) * 100;
    float g = 0.0f;
    if (view.first != 0)
        g = static_cast<float>(view.first) * static_cast<float>(f) / static_cast<float>(n * 100);
    if (y + g > static_cast<float>(f / 100 + e))
        g = static_cast<float>(y - 17);
    // The drag moves both ends alike, so the thumb follows the pointer between two lines without
    // changing its length.
    const int top = static_cast<int>(y + 16 + g + view.drag);
    const int bottom = static_cast<int>(e + g + view.drag);
    return RECT{x, top, x + w, bottom};
}

void DrawGrip(Gdiplus::Graphics& graphics, const RECT& thumb)
{
    Gdiplus::Pen dark(ColourOf(0xC83C3C3C), 1.0f);
    Gdiplus::Pen light(ColourOf(0xC8505050), 1.0f);
    // Five pairs of lines, three pixels apart, take 15 pixels, centred in the thumb: for a thumb
    // from 65 to 133 the first pair starts at 91 and the last at 103.
    int g = thumb.top + (thumb.bottom - thumb.top - 15) / 2;
    for (int i = 0; i < 5; ++i) {
        graphics.DrawLine(&dark, thumb.left + 5, g, thumb.right - 7, g);
        graphics.DrawLine(&light, thumb.left + 5, g + 1, thumb.right - 7, g + 1);
        g += 3;
    }
}

void DrawThumb(Gdiplus::Graphics& graphics, const RECT& thumb, int x, int y, int w, int h, bool hover)
{
    ClipToRoundedRect(graphics, static_cast<float>(thumb.left), static_cast<float>(thumb.top),
                      static_cast<float>(thumb.right), static_cast<float>(thumb.bottom), 7.0f);
    Gdiplus::LinearGradientBrush shade(Gdiplus::PointF(static_cast<float>(x), 0.0f),
                                       Gdiplus::PointF(static_cast<float>(x + w), 0.0f), ColourOf(0x32C8C8C8),
                                       ColourOf(0xC81E1E1E));
    graphics.FillRectangle(&shade, static_cast<INT>(thumb.left), static_cast<INT>(thumb.top),
                           static_cast<INT>(thumb.right - thumb.left), static_cast<INT>(thumb.bottom - thumb.top));
    DrawGrip(graphics, thumb);
    if (hover) {
        // The same sum as in DrawGrip; the two must agree for the glow to stay around the grip.
        const int firstGrip = thumb.top + (thumb.bottom - thumb.top - 15) / 2;
        FillGlow(graphics, Gdiplus::RectF(x - 10.0f, firstGrip - 20.0f, w + 20.0f, 50.0f),
                 Gdiplus::RectF(x - 50.0f, y - 50.0f, w + 50.0f, h + 50.0f), 0x4B0064FF);
    }
}

} // namespace

RECT DrawScrollBar(HDC context, int x, int y, int width, int height, Argb track, ScrollView view, ScrollHover hover)
{
    const RECT thumb = PlaceThumb(x, y, width, height, view);
    auto graphics = GraphicsOn(context);
    if (graphics == nullptr)
        return thumb;
    DrawTrack(*graphics, static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
              static_cast<float>(height), track);
    DrawArrow(*graphics, x, y, L"\u25B2", hover.up);
    DrawArrow(*graphics, x, y + height - width, L"\u25BC", hover.down);
    DrawThumb(*graphics, thumb, x, y, width, height, hover.thumb);
    return thumb;
}
