#include "Controls/PainterShapes.h"

namespace {

// The filled part's width: the fraction in single precision, nothing at position 0. A position at
// or beyond the maximum fills the whole face, and so does any position of a bar without a range
// (which would divide by zero).
float FilledWidth(const RECT& bounds, ProgressFill fill)
{
    if (fill.position == 0)
        return 0.0f;
    const int64_t range = static_cast<int64_t>(fill.maximum) - fill.base;
    float fraction = range > 0 ? static_cast<float>(fill.position) / static_cast<float>(range) : 1.0f;
    if (fraction > 1.0f)
        fraction = 1.0f;
    return static_cast<float>(static_cast<int>(static_cast<float>(bounds.right - bounds.left) * fraction));
}

} // namespace

void DrawProgressFace(HDC context, const RECT& bounds, Argb back, Argb bar, const wchar_t* caption, bool hover,
                      CaptionPlace place, ProgressFill fill)
{
    auto graphics = GraphicsOn(context);
    if (graphics == nullptr)
        return;
    const float left = static_cast<float>(bounds.left);
    const float top = static_cast<float>(bounds.top);
    const float right = static_cast<float>(bounds.right);
    const float bottom = static_cast<float>(bounds.bottom);
    ClipToRoundedRect(*graphics, left, top, right, bottom, 10.0f);
    const Gdiplus::RectF face(left, top, right - left, bottom - top);
    Gdiplus::SolidBrush fillBack(ColourOf(back));
    graphics->FillRectangle(&fillBack, face);
    FillVerticalGradient(*graphics, face, top, bottom, LighterColour(back), FadedColour(back));
    if (hover) {
        const Gdiplus::RectF ellipse(left - 10.0f, static_cast<float>(bounds.bottom / 2 - 10), right + 20.0f,
                                     static_cast<float>(bounds.bottom / 2 + 20));
        FillGlow(*graphics, ellipse, ellipse, kHoverGlow);
    }
    const float width = FilledWidth(bounds, fill);
    if (width > 0.0f)
        FillVerticalGradient(*graphics, Gdiplus::RectF(left, top, width, bottom), top, bottom, LighterColour(bar),
                             FadedColour(bar));
    DrawCaption(*graphics, caption, 9.0f, 0xFFF0F0F0, Gdiplus::RectF(left, top, right, bottom - 2.0f), place);
}
