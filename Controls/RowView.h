#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "Controls/GdiPlus.h"
#include "Controls/Painters.h"

// What the list and the tree share: a 22-pixel header, rows of 23 pixels below it, a 17-pixel
// scroll bar at the right while more rows exist than fit, scrolling by whole rows (wheel, arrows,
// thumb drag) that moves the window's own pixels and paints only what they could not bring.

constexpr int kHeaderHeight = 22;
constexpr int kRowHeight = 23;
constexpr int kRowScrollBarWidth = 17;
// The mouse finds the scroll bar in the rightmost 20 pixels, three more than it is drawn.
constexpr int kScrollColumnWidth = 20;
// Thumb length beyond its share of the track: the tree's and the list's.
constexpr int kTreeThumbExtra = 75;
constexpr int kListThumbExtra = 50;

// Whole rows below the header.
inline int VisibleRowsFor(int clientHeight)
{
    return clientHeight > kHeaderHeight ? (clientHeight - kHeaderHeight) / kRowHeight : 0;
}

// The largest first row: one row past the last full page, as the down arrow allows.
inline int LastFirstRow(int rowCount, int visibleRows)
{
    const int last = rowCount - visibleRows + 1;
    return last > 0 ? last : 0;
}

// A thumb drag step worked out from the numbers alone.
struct ThumbDragInput {
    int height;      // client height
    int rowCount;
    int visibleRows;
    int thumbExtra;  // kTreeThumbExtra or kListThumbExtra
    int firstRow;
    float offset;    // pixels dragged and not yet turned into rows
    int moved;       // the pointer's y minus its last drag position
};
struct ThumbDragResult {
    int firstRow;    // where the drag leaves the first row
    float offset;
    int steps;       // rows to scroll one by one (negative: up); 0 after a jump
    bool jump;       // the whole control is painted anew
};
// Pixels of thumb travel per row: never below one, so that short controls (where the thumb's
// length leaves no travel) still end their loops and never divide by zero.
float PixelsPerRow(int height, int rowCount, int visibleRows, int thumbExtra);
ThumbDragResult PlanThumbDrag(const ThumbDragInput& input);

// The part of a control's record that the scrolling code reads and writes. Owned by the control's
// window; used on its thread only.
struct RowViewState {
    virtual ~RowViewState() = default;

    HWND window = nullptr;
    // The off-screen context the picture is made in (the shared one unless the creator gave one).
    HDC drawingContext = nullptr;
    // From WM_SETFONT's default; the painter draws with its own GDI+ font.
    HFONT font = nullptr;
    int32_t controlId = 0;
    uint8_t captured = 0;
    int32_t visibleRows = 0;
    int32_t firstRow = 0;
    int32_t lastDragY = 0;
    float dragOffset = 0.0f;
    uint8_t scrollBarShown = 0;
    uint8_t dragging = 0;
    uint8_t hoverUp = 0;
    uint8_t hoverThumb = 0;
    uint8_t hoverDown = 0;
    // Written by DrawScrollBar at each paint.
    RECT thumb = {};
    int32_t thumbExtra = kTreeThumbExtra;
    // The row text's brush (0xfff0f0f0), format and font (Arial 9 pt), made at the first paint.
    std::unique_ptr<Gdiplus::SolidBrush> textBrush;
    std::unique_ptr<Gdiplus::StringFormat> textFormat;
    std::unique_ptr<Gdiplus::Font> textFont;

    virtual int RowCount() const = 0;
    // Paints row `row` (when it exists) in slot `slot` (y = 23 x slot) and copies the band to the
    // window.
    virtual void PaintRowSlot(int row, int slot) = 0;
    // Slots repainted after a scroll down: the tree paints the partly shown row too.
    virtual int LowestSlot() const { return visibleRows; }
};

// The text style of the rows; makes the GDI+ objects on first use.
RowText RowTextStyle(RowViewState& view, const wchar_t* text);

// The context to draw in: the record's, or one of the client's size for this paint alone.
class PictureContext {
public:
    explicit PictureContext(const RowViewState& view);
    ~PictureContext();
    PictureContext(const PictureContext&) = delete;
    PictureContext& operator=(const PictureContext&) = delete;
    HDC Get() const { return context_; }

private:
    HDC context_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
};

// Draws the scroll bar into `picture` (the strip right of the rows, below the header) and keeps
// the thumb in the record.
void DrawRowScrollBar(RowViewState& view, HDC picture, int width, int height);
// The same, copied to the window.
void RepaintRowScrollStrip(RowViewState& view);

// Paints slot `slot` (y = 23 x slot) over the background, with row `row` drawn by `drawRow` when it
// exists, and copies the band left of the scroll bar to the window.
using RowDrawer = std::function<void(HDC picture, int row, int top, int width)>;
void PaintRowBand(RowViewState& view, int row, int slot, const RowDrawer& drawRow);

// A whole paint (WM_PAINT): the rows that fit the client's height and the first row kept within
// reach, the background, the scroll bar while more rows exist than fit, then `drawContent` (the
// header and the rows) into the picture, which is copied to the window.
void PaintWholeRowView(RowViewState& view, const std::function<void(HDC picture, const RECT& client)>& drawContent);

// One row down (only while first row + visible rows <= row count) or up (only while the first row
// is above 0): the rows' pixels move on the window, uncovered rows are painted, and what the move
// could not bring (a window lying over the control) is left to a paint.
void ScrollOneRowDown(RowViewState& view, bool withStrip = true);
void ScrollOneRowUp(RowViewState& view, bool withStrip = true);

// A thumb drag step to the pointer's `y`.
void DragRowThumb(RowViewState& view, int y);

// Hit zones of the scroll-bar column (client coordinates; the bar shown).
bool InScrollColumn(const RowViewState& view, int x, int width);
enum class ScrollZone { None, Up, Thumb, Down };
ScrollZone ScrollZoneAt(const RowViewState& view, int y, int height);
// Sets the arrow and thumb hovers; true when any changed.
bool SetScrollHover(RowViewState& view, ScrollZone zone);
