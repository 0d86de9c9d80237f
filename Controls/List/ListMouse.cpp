/*
 * Tracks the pointer over the list: the hot row, the hovered scroll zone, thumb dragging and the
 * wheel. A press on the thumb starts a drag that later moves continue and a release ends. Outside
 * a drag, a move inside the client area captures the mouse, so the move that leaves it still
 * arrives here and clears the highlights. Row positions count in slots, where slot 0 is the header
 * and slot 1 shows firstRow.
 */
#include "Controls/List/ListMouse.h"

#include "Controls/ControlWindow.h"
#include "Controls/ControlHost.h"

namespace {

void SetHotRow(OrvelListState& list, int row)
{
    if (row == list.hotRow)
        return;
    const int previous = list.hotRow;
    // The old index may lie past the end if the rows were replaced since, so it is checked before
    // use.
    if (IsListRow(list, previous))
        list.rows[static_cast<size_t>(previous)].flags &= ~ROW_HOT;
    list.hotRow = IsListRow(list, row) ? row : -1;
    if (list.hotRow >= 0)
        list.rows[static_cast<size_t>(list.hotRow)].flags |= ROW_HOT;
    // Both flags are up to date before either row is painted, so no paint shows two hot rows.
    if (IsListRow(list, previous))
        RepaintListRow(list, previous);
    if (list.hotRow >= 0)
        RepaintListRow(list, list.hotRow);
}

void TakeFocusForWheel(OrvelListState& list)
{
    const HWND active = GetActiveWindow();
    // Focus moves only while the main or frame window is active, so hovering takes none from
    // another window such as a dialog.
    if (active == nullptr || (active != g_MainWindow.load() && active != g_FrameWindow.load()))
        return;
    if (GetFocus() != nullptr && GetFocus() != list.window)
        SetFocus(list.window);
}

void Leave(OrvelListState& list)
{
    SetHotRow(list, -1);
    if (SetScrollHover(list, ScrollZone::None))
        RepaintRowScrollStrip(list);
    if (list.captured) {
        list.captured = 0;
        // Another window may have taken the capture meanwhile; that one is not released.
        if (GetCapture() == list.window)
            ReleaseCapture();
    }
}

} // namespace

bool IsListRow(const OrvelListState& list, int row)
{
    return row >= 0 && row < list.RowCount();
}

int ListRowAt(const OrvelListState& list, int y)
{
    if (y < kRowHeight)
        return -1;
    // The header takes the first band, hence the -1: in the second band y / kRowHeight is 1, so
    // with firstRow 3 the result is row 3.
    const int row = y / kRowHeight + list.firstRow - 1;
    return IsListRow(list, row) ? row : -1;
}

void RepaintListRow(OrvelListState& list, int row)
{
    // The reverse of ListRowAt: with firstRow 3, row 5 is in slot 3. Rows scrolled out of view are
    // not painted.
    const int slot = row - list.firstRow + 1;
    if (slot >= 1 && slot <= list.visibleRows)
        PaintListRow(list, row, slot);
}

void OnListMouseMove(OrvelListState& list, int x, int y)
{
    TakeFocusForWheel(list);
    // A drag goes on even outside the client area, so it is handled before the bounds check.
    if (list.dragging) {
        if (y != list.lastDragY)
            DragRowThumb(list, y);
        return;
    }
    const RECT client = ClientRectOf(list.window);
    if (!(x > 0 && x < client.right && y > 0 && y < client.bottom)) {
        Leave(list);
        return;
    }
    if (!list.captured) {
        SetCapture(list.window);
        list.captured = 1;
    }
    if (InScrollColumn(list, x, client.right)) {
        // Over the scroll column no row may stay hot.
        SetHotRow(list, -1);
        if (SetScrollHover(list, y >= kRowHeight ? ScrollZoneAt(list, y, client.bottom) : ScrollZone::None))
            RepaintRowScrollStrip(list);
        return;
    }
    if (SetScrollHover(list, ScrollZone::None))
        RepaintRowScrollStrip(list);
    const int right = list.scrollBarShown ? client.right - kScrollColumnWidth : client.right;
    SetHotRow(list, y > kRowHeight && x > 14 && x < right ? ListRowAt(list, y) : -1);
}

void OnListPress(OrvelListState& list, int x, int y)
{
    ActivateForPress(list.window);
    const RECT client = ClientRectOf(list.window);
    // Only the thumb starts a drag; arrows and rows act on release.
    if (InScrollColumn(list, x, client.right) && y > list.thumb.top && y < list.thumb.bottom) {
        list.dragging = 1;
        list.lastDragY = y;
        SetCapture(list.window);
        list.captured = 1;
    }
}

void OnListRelease(OrvelListState& list)
{
    list.captured = 0;
    if (GetCapture() == list.window)
        ReleaseCapture();
    list.dragging = 0;
}

void OnListWheel(OrvelListState& list, int delta)
{
    // One row per message, whatever the size of delta; zero counts as down.
    if (delta <= 0)
        ScrollOneRowDown(list);
    else
        ScrollOneRowUp(list);
}
