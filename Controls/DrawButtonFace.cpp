/*
 * Paints a button in layers: a solid face, a vertical gradient over it, an optional hover glow,
 * and the caption last so that it stays on top. A disabled button gets only its caption, in a
 * darker grey, so whatever the context already shows remains behind it. Nothing is drawn when no
 * graphics object can be made.
 */
#include "Controls/PainterShapes.h"

namespace {

constexpr Argb kCaptionColour = 0xFFF0F0F0;
constexpr Argb kDisabledCaptionColour = 0xFF5A5A5A;

Gdiplus::RectF CaptionLayout(const RECT& bounds)
{
    return Gdiplus::RectF(static_cast<float>(bounds.left), static_cast<float>(bounds.top),
                          static_cast<float>(bounds.right), static_cast<float>(bounds.bottom - 2));
}

void DrawFace(Gdiplus::Graphics& graphics, const RECT& bounds, Argb face, bool hover)
{
    const float left = static_cast<float>(bounds.left);
    const float top = static_cast<float>(bounds.top);
    const float right = static_cast<float>(bounds.right);
    const float bottom = static_cast<float>(bounds.bottom);
    ClipToRoundedRect(graphics, left, top, right, bottom, 10.0f);
    const Gdiplus::RectF area(left, top, right - left, bottom - top);
    Gdiplus::SolidBrush fill(ColourOf(face));
    graphics.FillRectangle(&fill, area);
    // The gradient runs from alpha 0xC8 to alpha 0, so the solid fill beneath it shows through
    // more and more.
    FillVerticalGradient(graphics, area, top, bottom, LighterColour(face), FadedColour(face));
    if (hover) {
        // For bounds 0, 0, 100, 30 the ellipse starts at -10, 5 and is 120 wide and 35 high,
        // reaching past the face on both sides and below.
        const Gdiplus::RectF ellipse(left - 10.0f, static_cast<float>(bounds.bottom / 2 - 10), right + 20.0f,
                                     static_cast<float>(bounds.bottom / 2 + 20));
        FillGlow(graphics, ellipse, ellipse, kHoverGlow);
    }
}

} // namespace

void DrawButtonFace(HDC context, const RECT& bounds, Argb face, const wchar_t* caption, bool hover, CaptionPlace place,
                    bool disabled)
{
    auto graphics = GraphicsOn(context);
    if (graphics == nullptr)
        return;
    if (!disabled)
        DrawFace(*graphics, bounds, face, hover);
    DrawCaption(*graphics, caption, 9.0f, disabled ? kDisabledCaptionColour : kCaptionColour, CaptionLayout(bounds),
                place);
}
