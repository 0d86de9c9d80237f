/*
 * Scrolls and paints a control made of fixed-height rows, keeping its state in a RowViewState. A
 * whole paint works out the visible rows, the first row and whether the bar shows; the later
 * scroll, drag and hit-test calls rely on those values. A one-row scroll shifts the pixels already
 * on the window, paints the uncovered slots through PaintRowSlot and invalidates what is left.
 * Pictures are made off screen in a PictureContext and then copied, with the same coordinates in
 * both.
 */
#include "Controls/RowView.h"

#include "Controls/ControlWindow.h"
#include "Controls/GdiPlusSession.h"
#include "Controls/GdiScope.h"

#include <algorithm>

float PixelsPerRow(int height, int rowCount, int visibleRows, int thumbExtra)
{
    const int n = std::max(1, rowCount - visibleRows + 1);
    // For a height of 417, 36 rows, 17 visible and an extra of 75, n is 20, the thumb is 400 / 20
    // + 75 = 95 pixels, and a row takes (400 - 95) / 20 = 15.25 pixels of travel.
    const int thumb = (height - kRowScrollBarWidth) / n + thumbExtra;
    const float perRow = static_cast<float>(height - kRowScrollBarWidth - thumb) / static_cast<float>(n);
    return std::max(perRow, 1.0f);
}

ThumbDragResult PlanThumbDrag(const ThumbDragInput& in)
{
    const int last = LastFirstRow(in.rowCount, in.visibleRows);
    ThumbDragResult out{std::clamp(in.firstRow, 0, last), in.offset + static_cast<float>(in.moved), 0, false};
    // At either end, a pull further outward is dropped; kept, it would have to be dragged back
    // before the rows moved again.
    if (out.firstRow <= 0 && out.offset < 0.0f)
        out.offset = 0.0f;
    if (out.firstRow >= last && out.offset > 0.0f)
        out.offset = 0.0f;
    const float perRow = PixelsPerRow(in.height, in.rowCount, in.visibleRows, in.thumbExtra);
    // Beyond three rows a full repaint replaces the single steps. At 15.25 pixels per row, an
    // offset of 50 jumps 3 rows and the remaining 4.25 pixels are discarded.
    if (out.offset > 3 * perRow || out.offset < -3 * perRow) {
        out.firstRow = std::clamp(out.firstRow + static_cast<int>(out.offset / perRow), 0, last);
        out.offset = 0.0f;
        out.jump = true;
        return out;
    }
    // An offset of 32 at 15.25 pixels per row gives two steps and leaves 1.5 for the next move.
    // The offset shrinks even when the last row stops the count, so the loop ends.
    while (out.offset > perRow) {
        out.offset -= perRow;
        if (out.firstRow + out.steps < last)
            ++out.steps;
    }
    while (out.offset < -perRow) {
        out.offset += perRow;
        if (out.firstRow + out.steps > 0)
            --out.steps;
    }
    out.firstRow += out.steps;
    return out;
}

RowText RowTextStyle(RowViewState& view, const wchar_t* text)
{
    // The brush marks the set as made. While GDI+ is not ready the pointers stay null, and the
    // next call tries again.
    if (view.textBrush == nullptr && GdiPlusReady()) {
        view.textBrush = std::make_unique<Gdiplus::SolidBrush>(Gdiplus::Color(0xFFF0F0F0));
        view.textFormat = std::make_unique<Gdiplus::StringFormat>();
        view.textFormat->SetAlignment(Gdiplus::StringAlignmentNear);
        view.textFormat->SetLineAlignment(Gdiplus::StringAlignmentCenter);
        view.textFormat->SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
        if (const Gdiplus::FontFamily* family = ArialFamily())
            view.textFont = std::make_unique<Gdiplus::Font>(family, 9.0f, Gdiplus::FontStyleRegular,
                                                            Gdiplus::UnitPoint);
    }
    // These pointers are borrowed from the record and must not outlive it.
    return RowText{text, view.textFont.get(), view.textFormat.get(), view.textBrush.get()};
}

PictureContext::PictureContext(const RowViewState& view)
{
    // A borrowed context leaves `bitmap_` and `previous_` null, which tells the destructor to
    // leave it alone.
    if (view.drawingContext != nullptr) {
        context_ = view.drawingContext;
        return;
    }
    const RECT client = ClientRectOf(view.window);
    WindowContext own(view.window);
    context_ = CreateCompatibleDC(own.Get());
    // The bitmap is matched to the window's context, because a new memory context is monochrome
    // and would give a monochrome bitmap. An empty client still gets one pixel each way.
    bitmap_ = CreateCompatibleBitmap(own.Get(), std::max<LONG>(1, client.right), std::max<LONG>(1, client.bottom));
    previous_ = SelectObject(context_, bitmap_);
}

PictureContext::~PictureContext()
{
    if (bitmap_ == nullptr && previous_ == nullptr)
        return;
    // The bitmap must be out of the context before it can be deleted.
    SelectObject(context_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(context_);
}

void DrawRowScrollBar(RowViewState& view, HDC picture, int width, int height)
{
    // The thumb kept here is what ScrollZoneAt tests, so hits follow the bar as last drawn.
    view.thumb = DrawScrollBar(picture, width - kRowScrollBarWidth, kHeaderHeight, kRowScrollBarWidth,
                               height - kHeaderHeight, 0xFF000000,
                               ScrollView{view.firstRow, static_cast<int>(view.dragOffset), view.visibleRows,
                                          view.RowCount()},
                               ScrollHover{view.hoverUp != 0, view.hoverThumb != 0, view.hoverDown != 0});
}

void RepaintRowScrollStrip(RowViewState& view)
{
    if (!view.scrollBarShown)
        return;
    const RECT client = ClientRectOf(view.window);
    const int left = client.right - kRowScrollBarWidth;
    PictureContext picture(view);
    DrawRowScrollBar(view, picture.Get(), client.right, client.bottom);
    WindowContext own(view.window);
    BitBlt(own.Get(), left, kHeaderHeight, kRowScrollBarWidth, client.bottom - kHeaderHeight, picture.Get(), left,
           kHeaderHeight, SRCCOPY);
}

void PaintRowBand(RowViewState& view, int row, int slot, const RowDrawer& drawRow)
{
    const RECT client = ClientRectOf(view.window);
    // Slot 0 lies under the header; slot 1, at y 23, holds the first row. A slot without a row is
    // still painted as background, which wipes what was there.
    const int top = kRowHeight * slot;
    PictureContext picture(view);
    const RECT band{0, top, client.right, top + kRowHeight};
    DrawFormBackground(picture.Get(), band);
    if (row >= 0 && row < view.RowCount())
        drawRow(picture.Get(), row, top, client.right);
    const int width = view.scrollBarShown ? client.right - kRowScrollBarWidth : client.right;
    WindowContext own(view.window);
    BitBlt(own.Get(), 0, top, width, kRowHeight, picture.Get(), 0, top, SRCCOPY);
}

void PaintWholeRowView(RowViewState& view, const std::function<void(HDC picture, const RECT& client)>& drawContent)
{
    PaintScope paint(view.window);
    const RECT client = ClientRectOf(view.window);
    // The order matters: the limit for the first row needs the new visible count, and the clamp
    // brings the view back when rows have gone or the window has grown. `scrollBarShown` is set
    // before `drawContent` runs, so the content can rely on it.
    view.visibleRows = VisibleRowsFor(client.bottom);
    view.firstRow = std::clamp(view.firstRow, 0, LastFirstRow(view.RowCount(), view.visibleRows));
    PictureContext picture(view);
    DrawFormBackground(picture.Get(), client);
    view.scrollBarShown = view.RowCount() > view.visibleRows ? 1 : 0;
    if (view.scrollBarShown)
        DrawRowScrollBar(view, picture.Get(), client.right, client.bottom);
    drawContent(picture.Get(), client);
    BitBlt(paint.Context(), 0, 0, client.right, client.bottom, picture.Get(), 0, 0, SRCCOPY);
}

namespace {

// Moves the rows' pixels by `dy` and hands back what the move could not fill: the uncovered band
// and any part that lay under another window.
GdiObject<HRGN> ShiftRows(const RowViewState& view, int dy)
{
    const RECT client = ClientRectOf(view.window);
    const RECT area{0, kRowHeight, std::max<LONG>(0, client.right - kRowScrollBarWidth), client.bottom};
    GdiObject<HRGN> missed(CreateRectRgn(0, 0, 0, 0));
    // `area` is both source and clip, so the header and the scroll bar stay still. With flags of 0
    // Windows invalidates nothing itself; the callers must deal with `missed`.
    ScrollWindowEx(view.window, 0, dy, &area, &area, missed.Get(), nullptr, 0);
    return missed;
}

// Leaves to a paint what the move missed beyond the band just painted.
void InvalidateRest(const RowViewState& view, HRGN missed, const RECT& painted)
{
    if (missed == nullptr)
        return;
    GdiObject<HRGN> band(CreateRectRgnIndirect(&painted));
    if (CombineRgn(missed, missed, band.Get(), RGN_DIFF) != NULLREGION)
        InvalidateRgn(view.window, missed, FALSE);
}

} // namespace

void ScrollOneRowDown(RowViewState& view, bool withStrip)
{
    // With 36 rows and 17 visible, the last step goes from first row 19 to 20, the limit
    // LastFirstRow gives, and leaves the bottom slot empty.
    if (view.firstRow + view.visibleRows > view.RowCount())
        return;
    view.firstRow += 1;
    GdiObject<HRGN> missed = ShiftRows(view, -kRowHeight);
    if (withStrip)
        RepaintRowScrollStrip(view);
    const int lowest = view.LowestSlot();
    // The first row has already moved, so slot s shows row firstRow + s - 1: after a step from 5
    // to 6, slot 17 gets row 22.
    for (int slot = std::max(1, view.visibleRows); slot <= lowest; ++slot)
        view.PaintRowSlot(view.firstRow + slot - 1, slot);
    const RECT client = ClientRectOf(view.window);
    InvalidateRest(view, missed.Get(),
                   RECT{0, kRowHeight * std::max(1, view.visibleRows), client.right, client.bottom});
}

void ScrollOneRowUp(RowViewState& view, bool withStrip)
{
    if (view.firstRow <= 0)
        return;
    view.firstRow -= 1;
    GdiObject<HRGN> missed = ShiftRows(view, kRowHeight);
    if (withStrip)
        RepaintRowScrollStrip(view);
    // Moving the rows down uncovers just slot 1, y 23 to 46, the band excluded from the
    // invalidation below.
    view.PaintRowSlot(view.firstRow, 1);
    const RECT client = ClientRectOf(view.window);
    InvalidateRest(view, missed.Get(), RECT{0, kRowHeight, client.right, 2 * kRowHeight});
}

void DragRowThumb(RowViewState& view, int y)
{
    const int height = ClientRectOf(view.window).bottom;
    const ThumbDragResult plan = PlanThumbDrag(ThumbDragInput{height, view.RowCount(), view.visibleRows,
                                                              view.thumbExtra, view.firstRow, view.dragOffset,
                                                              y - view.lastDragY});
    // Stored before the jump can return, since the next move is measured from here.
    view.lastDragY = y;
    view.dragOffset = plan.offset;
    if (plan.jump) {
        view.firstRow = plan.firstRow;
        InvalidateRect(view.window, nullptr, FALSE);
        return;
    }
    // At most one of these loops runs, by the sign of `steps`. The scroll calls change
    // `view.firstRow` themselves, so `plan.firstRow` is not used, and the strip is repainted once
    // at the end instead of at each step.
    for (int i = 0; i < plan.steps; ++i)
        ScrollOneRowDown(view, false);
    for (int i = 0; i > plan.steps; --i)
        ScrollOneRowUp(view, false);
    RepaintRowScrollStrip(view);
}

bool InScrollColumn(const RowViewState& view, int x, int width)
{
    // There is no upper limit on x, so a captured pointer beyond the right edge still counts.
    return view.scrollBarShown && x >= width - kScrollColumnWidth;
}

ScrollZone ScrollZoneAt(const RowViewState& view, int y, int height)
{
    // The arrows are tested before the thumb and win where they overlap. Each is 14 pixels high:
    // at a height of 417, Down covers y 403 to 416.
    if (y >= 23 && y <= 36)
        return ScrollZone::Up;
    if (y > height - 15)
        return ScrollZone::Down;
    if (y > view.thumb.top && y < view.thumb.bottom)
        return ScrollZone::Thumb;
    return ScrollZone::None;
}

bool SetScrollHover(RowViewState& view, ScrollZone zone)
{
    const uint8_t up = zone == ScrollZone::Up;
    const uint8_t thumb = zone == ScrollZone::Thumb;
    const uint8_t down = zone == ScrollZone::Down;
    // Compared before the fields are overwritten. Nothing is painted here; the result tells the
    // caller whether the strip needs it, and None clears all three hovers.
    const bool changed = up != view.hoverUp || thumb != view.hoverThumb || down != view.hoverDown;
    view.hoverUp = up;
    view.hoverThumb = thumb;
    view.hoverDown = down;
    return changed;
}
