/*
 * Paints one list row in layers: the face, the orb buttons, the icon, the backup marks and last
 * the text. The face comes first because it sets the rounded clip that later layers draw under.
 * DrawRow turns the flags and the scroll bar into two insets, 16 pixels at the left for an
 * expander and 17 at the right for the bar, and the layers place themselves by these.
 */
#include "Controls/PainterShapes.h"

namespace {

// Draws an orb on a saved state so that the row's own clip and modes come back after it.
void RowOrb(Gdiplus::Graphics& graphics, int x, int y, int size, Argb colour, const wchar_t* caption)
{
    const Gdiplus::GraphicsState state = graphics.Save();
    DrawOrb(graphics, x, y, size, size, colour, caption);
    graphics.Restore(state);
}

void DrawRowFace(Gdiplus::Graphics& graphics, int x, int y, int w, int h, int i, int s, Argb face, uint32_t flags)
{
    ClipToRoundedRect(graphics, static_cast<float>(x + i), static_cast<float>(y), static_cast<float>(x + w - s),
                      static_cast<float>(y + h), 7.0f);
    // The width leaves out i, so with an expander the fill runs 16 pixels past the clip's right
    // edge and the clip trims it: for x 0, w 200, i 16 and s 17 the clip spans 16 to 183, the fill
    // 16 to 199.
    const Gdiplus::RectF area(static_cast<float>(x + i), static_cast<float>(y), static_cast<float>(w - s),
                              static_cast<float>(h));
    Gdiplus::SolidBrush fill(ColourOf(face));
    graphics.FillRectangle(&fill, area);
    const bool checked = (flags & ROW_CHECKED) != 0;
    // The gradient is opaque at the top and translucent at the bottom, so the face colour shows
    // through more and more downwards.
    FillVerticalGradient(graphics, area, static_cast<float>(y), static_cast<float>(y + h),
                         checked ? 0xFF646464 : 0xFF323232, checked ? 0x64646464 : 0x64323232);
    if (flags & ROW_HOT)
        FillGlow(graphics, Gdiplus::RectF(x - 50.0f, y - 50.0f, w + 100.0f, h + 100.0f),
                 Gdiplus::RectF(x - 50.0f, y - 50.0f, w + 50.0f, h + 50.0f), kHoverGlow);
}

void DrawRowButtons(Gdiplus::Graphics& graphics, int x, int y, int w, int s, uint32_t flags)
{
    if (flags & ROW_EXPANDABLE) {
        RowOrb(graphics, x, y + 3, 14, (flags & ROW_HOT_EXPANDER) ? 0xFF969696 : 0xFF5A5A5A,
               (flags & ROW_EXPANDED) ? L"-" : L"+");
        if (flags & ROW_TOOLS)
            RowOrb(graphics, x + w - s - 17, y + 3, 14, (flags & ROW_HOT_TOOLS) ? 0xFF325AFA : 0xFF325A96, L">");
    }
    // This orb takes the same place as the tools orb and is drawn later, so it covers that one
    // when both flags are set. For x 0, w 200 and s 17 it spans 166 to 180, three pixels short of
    // the face's edge.
    if (flags & ROW_HEADER)
        RowOrb(graphics, x + w - s - 17, y + 3, 14, (flags & ROW_HOT_HEADER) ? 0xFFFA5A32 : 0xFF965A32, L">");
}

void DrawRowIcon(Gdiplus::Graphics& graphics, HICON icon, int x, int y)
{
    if (icon == nullptr)
        return;
    // GDI+ refuses calls on the graphics while its HDC is handed out, so nothing may be drawn
    // through it before ReleaseHDC.
    HDC context = graphics.GetHDC();
    DrawIconEx(context, x, y, icon, 16, 16, 0, nullptr, DI_NORMAL);
    graphics.ReleaseHDC(context);
}

// The backup marks: excluded, and whether the row is in the backup, changed or only in the backup.
void DrawRowMarks(Gdiplus::Graphics& graphics, int left, int y, uint32_t flags)
{
    if (flags & ROW_EXCLUDED)
        RowOrb(graphics, left + 16, y + 12, 8, 0xFFFA0000, L"X");
    // One mark at most: changed wins over backup-only, which wins over in-backup, and 0 stands for
    // no mark. It sits ten pixels above the excluded orb, so the two can show together.
    Argb mark = 0;
    if (flags & ROW_CHANGED)
        mark = 0xFFFAFA00;
    else if (flags & ROW_BACKUP_ONLY)
        mark = 0xFFFAFAFA;
    else if (flags & ROW_IN_BACKUP)
        mark = 0xFF009600;
    if (mark != 0)
        RowOrb(graphics, left + 16, y + 2, 8, mark, L"O");
}

} // namespace

void DrawRow(HDC context, HICON icon, int x, int y, int width, int height, Argb face, const RowText& text,
             uint32_t flags, bool scrollBar)
{
    auto graphics = GraphicsOn(context);
    if (graphics == nullptr)
        return;
    flags &= 0xFFFFu;
    const int i = (flags & ROW_EXPANDABLE) ? 16 : 0;
    const int s = scrollBar ? 17 : 0;
    DrawRowFace(*graphics, x, y, width, height, i, s, face, flags);
    DrawRowButtons(*graphics, x, y, width, s, flags);
    DrawRowIcon(*graphics, icon, x + i + 4, y + 2);
    DrawRowMarks(*graphics, x + i, y, flags);
    if (text.text == nullptr || text.font == nullptr || text.brush == nullptr)
        return;
    // The text starts 24 pixels into the face and ends 12 before its right edge: for x 0, width
    // 200, i 16 and s 17 it runs from 40 to 171.
    const Gdiplus::RectF layout(static_cast<float>(x + 24 + i), static_cast<float>(y),
                                static_cast<float>(width - 36 - i - s), static_cast<float>(height - 2));
    const std::wstring shown =
        FittedText(ShownText(text.text), layout.Width, [&graphics, &text](const std::wstring& candidate) {
            // Measured from a point, without a layout rectangle, so that the candidate is not
            // wrapped, and with the font and format that DrawString uses below.
            Gdiplus::RectF bounds;
            graphics->MeasureString(candidate.c_str(), static_cast<INT>(candidate.size()), text.font,
                                    Gdiplus::PointF(0.0f, 0.0f), text.format, &bounds);
            return bounds.Width;
        });
    graphics->DrawString(shown.c_str(), static_cast<INT>(shown.size()), text.font, layout, text.format, text.brush);
}
