/*
 * Paints a label, either as plain text or as laid-out markup, on the form's background. The
 * picture goes into the label's drawing context when it has one, and the finished band is then
 * copied to the window; otherwise it is drawn straight on the target. Markup painting also
 * measures the text's full height, and from that the scroll bar is shown or hidden and the line
 * counts used for scrolling are written back to the label. So those counts are as fresh as the
 * last markup paint.
 */
#include "Controls/ControlWindow.h"
#include "Controls/GdiPlusSession.h"
#include "Controls/GdiScope.h"
#include "Controls/LabelScroll.h"
#include "Controls/MarkupLayout.h"
#include "Controls/OrvelLabel.h"
#include "Controls/PainterShapes.h"

#include <cmath>
#include <memory>

namespace {

// The fonts of one paint: made again only when the size or the weight changes.
class LabelFonts {
public:
    // The font stays owned here and lives until a call asks for another size or weight, so callers
    // use it at once and don't keep the pointer. Null means that no family exists.
    const Gdiplus::Font* Get(MarkupFont wanted)
    {
        const Gdiplus::FontFamily* family = ArialFamily();
        if (family == nullptr)
            return nullptr;
        if (font_ == nullptr || !(wanted == current_)) {
            font_ = std::make_unique<Gdiplus::Font>(family, wanted.points,
                                                    wanted.bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular,
                                                    Gdiplus::UnitPoint);
            current_ = wanted;
        }
        return font_.get();
    }

private:
    std::unique_ptr<Gdiplus::Font> font_;
    MarkupFont current_ = {0.0f, false};
};

// What one paint works with: the picture is drawn into `picture` (the shared drawing context, or
// the window's own when there is none) and the band copied to `target`.
struct LabelCanvas {
    HDC picture;
    HDC target;
    RECT band; // x, y, width, height
    int width;
    int height;
};

struct TextStyle {
    Gdiplus::SolidBrush brush;
    Gdiplus::StringFormat format;
    explicit TextStyle(const OrvelLabelState& label) : brush(ColourOf(label.textColour))
    {
        format.SetAlignment(static_cast<Gdiplus::StringAlignment>(label.alignment));
        format.SetLineAlignment(static_cast<Gdiplus::StringAlignment>(label.lineAlignment));
    }
};

// Draws the whole text whatever the band is, and takes no account of the first line: plain labels
// don't scroll.
void PaintPlain(const OrvelLabelState& label, const LabelCanvas& canvas)
{
    const Gdiplus::FontFamily* family = ArialFamily();
    auto graphics = GraphicsOn(canvas.picture);
    if (graphics == nullptr || family == nullptr)
        return;
    TextStyle style(label);
    Gdiplus::Font font(family, static_cast<float>(label.fontSize - 3), Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    const std::wstring shown = ShownText(label.text);
    graphics->DrawString(shown.c_str(), static_cast<INT>(shown.size()), &font,
                         Gdiplus::RectF(0.0f, 0.0f, static_cast<float>(canvas.width), canvas.height - 2.0f),
                         &style.format, &style.brush);
}

// The band's bottom field is a height, so its lower edge is top + bottom. The margin widens the
// band both ways: with top 34, height 17 and margin 20, rows from 14 to 71 are drawn.
bool InBand(float row, int margin, const RECT& band)
{
    return row + margin >= band.top && row - margin <= band.top + band.bottom;
}

int OrbRow(const MarkupItem& item, float row)
{
    const float place = row + item.orbDrop;
    // The two roundings differ for rows scrolled above the top: -0.5 becomes -1 with floor but 0
    // with the plain cast.
    return static_cast<int>(item.orbFloor ? std::floor(place) : place);
}

void DrawItem(Gdiplus::Graphics& graphics, const MarkupItem& item, float row, const Gdiplus::RectF& layout,
              LabelFonts& fonts, TextStyle& style)
{
    if (item.kind == MarkupItem::Orb) {
        // The saved state keeps the orb's clip and modes from reaching the items drawn after it.
        const Gdiplus::GraphicsState state = graphics.Save();
        DrawOrb(graphics, static_cast<int>(item.x), OrbRow(item, row), item.orbSize, item.orbSize, item.colour,
                item.text.c_str());
        graphics.Restore(state);
        return;
    }
    if (const Gdiplus::Font* font = fonts.Get(item.font)) {
        const std::wstring shown = ShownText(item.text);
        graphics.DrawString(shown.c_str(), static_cast<INT>(shown.size()), font, layout, &style.format, &style.brush);
    }
}

// Lays the text out and draws the items that reach into the band; returns the text's height.
float PaintMarkup(const OrvelLabelState& label, const LabelCanvas& canvas)
{
    auto graphics = GraphicsOn(canvas.picture);
    if (graphics == nullptr)
        return 0.0f;
    TextStyle style(label);
    LabelFonts fonts;
    const float width = static_cast<float>(canvas.width);
    const float layoutHeight = canvas.height - 2.0f;
    // Measures with the same fonts, format and ShownText as DrawItem, so that the places the
    // layout computes fit what is drawn. Without a font the box is empty but keeps its position.
    const MarkupMeasure measure = [&](const std::wstring& text, MarkupFont font, float x, float y) {
        Gdiplus::RectF box;
        const Gdiplus::Font* made = fonts.Get(font);
        if (made == nullptr)
            return MarkupBox{x, y, 0.0f, 0.0f};
        const std::wstring shown = ShownText(text);
        graphics->MeasureString(shown.c_str(), static_cast<INT>(shown.size()), made,
                                Gdiplus::RectF(x, y, width, layoutHeight), &style.format, &box);
        // Wine's GDI+ measures a lone line feed as no line at all; Windows' as one empty line.
        if (box.Height <= 0.0f && text.find(L'\n') != std::wstring::npos)
            box.Height = made->GetHeight(graphics.get());
        return MarkupBox{box.X, box.Y, box.Width, box.Height};
    };
    // The whole text is laid out even for a narrow band, because the scroll bar needs the full
    // height.
    const MarkupLayout layout = LayoutMarkup(label.text, label.fontSize, width, measure);
    const float scrolled = static_cast<float>(label.firstLine * kLabelLineHeight);
    for (const MarkupItem& item : layout.items) {
        const float row = item.y - scrolled;
        if (InBand(row, item.margin, canvas.band))
            DrawItem(*graphics, item, row, Gdiplus::RectF(item.x, row, width, layoutHeight), fonts, style);
    }
    return layout.height;
}

// The scroll bar is decided against the label's own height, never the band's: a band is only
// part of the label.
void DecideScrollBar(OrvelLabelState& label, HDC picture, float textHeight, int width, int height)
{
    // Text that just fits gets no bar, and the line counts then keep their old values. Otherwise,
    // for text 510 pixels high in a label of 200, 11 lines are visible, 30 in total, and the last
    // first line is 19. A line partly visible at the bottom is not counted.
    if (textHeight <= static_cast<float>(height)) {
        label.scrollBarShown = 0;
        return;
    }
    label.scrollBarShown = 1;
    label.visibleLines = height / kLabelLineHeight;
    label.totalLines = static_cast<int>(textHeight / kLabelLineHeight);
    label.lastFirstLine = static_cast<int>(textHeight / kLabelLineHeight - label.visibleLines);
    DrawLabelScrollBar(label, picture, width, height);
}

void CopyBand(const LabelCanvas& canvas)
{
    if (canvas.picture != canvas.target)
        BitBlt(canvas.target, canvas.band.left, canvas.band.top, canvas.band.right, canvas.band.bottom, canvas.picture,
               canvas.band.left, canvas.band.top, SRCCOPY);
}

// The canvas is a copy, so its band can be changed here without touching the caller's. Note the
// two kinds of rectangle: `cleared` holds four edges, the band a corner and a size. The scroll bar
// is drawn before the copy, so a band that reaches it carries it to the window.
void PaintOnCanvas(OrvelLabelState& label, LabelCanvas canvas, const RECT& cleared)
{
    DrawFormBackground(canvas.picture, cleared);
    if (label.mode != LABEL_MARKUP) {
        PaintPlain(label, canvas);
        // Plain text was drawn for the whole label, so the whole label is copied.
        canvas.band = RECT{0, 0, canvas.width, canvas.height};
    } else {
        const float textHeight = PaintMarkup(label, canvas);
        DecideScrollBar(label, canvas.picture, textHeight, canvas.width, canvas.height);
    }
    CopyBand(canvas);
}

} // namespace

void PaintLabelInto(OrvelLabelState& label, HDC target)
{
    // A client rectangle starts at 0, 0, so its right and bottom are also its width and height and
    // it can serve as the band.
    const RECT client = ClientRectOf(label.window);
    PaintOnCanvas(label, LabelCanvas{target, target, client, client.right, client.bottom}, client);
}

LRESULT PaintLabel(OrvelLabelState& label, const RECT* band)
{
    const RECT client = ClientRectOf(label.window);
    // No band means a paint message: BeginPaint has to run, or the area would stay invalid and the
    // message would keep coming. A given band is painted at once, outside any paint message.
    if (band == nullptr) {
        PaintScope paint(label.window);
        const RECT& area = paint.Area();
        const HDC picture = label.drawingContext != nullptr ? label.drawingContext : paint.Context();
        // The paint area's edges become a size: 0, 34, 200, 51 turns into the band 0, 34, 200, 17.
        const LabelCanvas canvas{picture, paint.Context(),
                                 RECT{area.left, area.top, area.right - area.left, area.bottom - area.top},
                                 client.right, client.bottom};
        PaintOnCanvas(label, canvas, area);
        return 0;
    }
    WindowContext own(label.window);
    const HDC picture = label.drawingContext != nullptr ? label.drawingContext : own.Get();
    PaintOnCanvas(label, LabelCanvas{picture, own.Get(), *band, client.right, client.bottom}, client);
    return 0;
}
