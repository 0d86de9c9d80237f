/*
 * Turns mouse positions into hover marks, mouse capture and scrolling. A move is hit-tested into a
 * TreeHover, which is compared with the indices and flags kept in the tree so that just the
 * changed parts are repainted. Capture is held while the pointer is inside, so the move that
 * leaves the window still arrives and can clear the hover. A press on the scroll thumb starts a
 * drag, which takes over later moves until the release.
 */
#include "Controls/Tree/TreeMouse.h"

#include "Controls/ControlWindow.h"
#include "Controls/Tree/TreeIndices.h"
#include "Controls/ControlHost.h"

#include <vector>

namespace {

// What the pointer is over.
struct TreeHover {
    int hotRow = -1;
    int hotExpanderRow = -1;
    int hotToolsRow = -1;
    int headerHot = 0;
    int headerButtonHot = 0;
    ScrollZone scroll = ScrollZone::None;
    // Decides whether capture is kept; it can be true with no part lit, as in the indent left of a
    // row's expander.
    bool inside = false;
};

int RightEdge(const OrvelTreeState& tree, int width)
{
    return tree.scrollBarShown ? width - kRowScrollBarWidth : width;
}

// Tests the scroll column before the rows, since it lies over their right end, and the header
// last.
TreeHover HoverAt(const OrvelTreeState& tree, int x, int y, int width, int height)
{
    TreeHover hover;
    if (!(x > 0 && x < width && y > 0 && y < height))
        return hover;
    if (InScrollColumn(tree, x, width) && y >= kRowHeight) {
        hover.scroll = ScrollZoneAt(tree, y, height);
        hover.inside = true;
        return hover;
    }
    const int row = TreeRowAt(tree, y);
    if (row >= 0 && y > kRowHeight) {
        const uint32_t flags = tree.rows[static_cast<size_t>(row)].flags;
        // At level 2 the row starts at 40: 41 to 53 is the expander and 54 onwards the text. With
        // a right edge of 300 the tools begin at 283 and take precedence over the text.
        const int left = 20 * RowLevel(flags);
        const int tools = RightEdge(tree, width) - 17;
        if (x > left && x < left + 14)
            hover.hotExpanderRow = row;
        else if ((flags & ROW_TOOLS) != 0 && x >= tools)
            hover.hotToolsRow = row;
        else if (x >= left + 14)
            hover.hotRow = row;
        hover.inside = true;
        return hover;
    }
    if (tree.kind == TREE_RESTORE_VIEW && y < kHeaderHeight) {
        hover.headerHot = x < width - 17 ? 1 : 0;
        hover.headerButtonHot = x > width - 17 ? 1 : 0;
        hover.inside = true;
    }
    return hover;
}

// Moves one row hover; the rows that changed are collected for repainting.
void MoveRowHover(OrvelTreeState& tree, int32_t& index, uint32_t flag, int row, std::vector<int>& changed)
{
    if (index == row)
        return;
    // The old index may no longer name a row, so its flag is cleared only after this check.
    if (IsRow(tree, index)) {
        tree.rows[static_cast<size_t>(index)].flags &= ~flag;
        changed.push_back(index);
    }
    index = row;
    if (IsRow(tree, row)) {
        tree.rows[static_cast<size_t>(row)].flags |= flag;
        changed.push_back(row);
    } else {
        index = -1;
    }
}

// Updates the flags of all three row hovers before painting, so a row is drawn once in its final
// state.
void ApplyHover(OrvelTreeState& tree, const TreeHover& hover)
{
    std::vector<int> changed;
    MoveRowHover(tree, tree.hotRow, ROW_HOT, hover.hotRow, changed);
    MoveRowHover(tree, tree.hotExpanderRow, ROW_HOT_EXPANDER, hover.hotExpanderRow, changed);
    MoveRowHover(tree, tree.hotToolsRow, ROW_HOT_TOOLS, hover.hotToolsRow, changed);
    // Going from the text of row 5 to its expander lists row 5 twice. The list holds at most six
    // rows, two for each hover, so a plain search for repeats is enough.
    for (size_t i = 0; i < changed.size(); ++i) {
        bool seen = false;
        for (size_t j = 0; j < i; ++j)
            seen = seen || changed[j] == changed[i];
        if (!seen)
            RepaintTreeRow(tree, changed[i]);
    }
    if (hover.headerHot != tree.headerHot || hover.headerButtonHot != tree.headerButtonHot) {
        tree.headerHot = hover.headerHot;
        tree.headerButtonHot = hover.headerButtonHot;
        if (tree.kind == TREE_RESTORE_VIEW)
            PaintTreeHeader(tree);
    }
    if (SetScrollHover(tree, hover.scroll))
        RepaintRowScrollStrip(tree);
}

// Wheel messages go to the window with the focus, so hovering moves the focus here. It does so
// only when one of the two main windows is active and the thread already has a focus window.
void TakeFocusForWheel(OrvelTreeState& tree)
{
    const HWND active = GetActiveWindow();
    if (active == nullptr || (active != g_MainWindow.load() && active != g_FrameWindow.load()))
        return;
    if (GetFocus() != nullptr && GetFocus() != tree.window)
        SetFocus(tree.window);
}

} // namespace

// Band 0 is the header, hence the minus 1: with firstRow 5, a point in band 2 gives row 6.
int TreeRowAt(const OrvelTreeState& tree, int y)
{
    if (y < kRowHeight)
        return -1;
    const int row = y / kRowHeight + tree.firstRow - 1;
    return IsRow(tree, row) ? row : -1;
}

// The inverse of TreeRowAt: with firstRow 5, row 6 is in slot 2. The limit is visibleRows + 1
// because PaintTree also draws the partly shown last row.
void RepaintTreeRow(OrvelTreeState& tree, int row)
{
    const int slot = row - tree.firstRow + 1;
    if (slot >= 1 && slot <= tree.visibleRows + 1)
        PaintTreeRow(tree, row, slot);
}

void OnTreeMouseMove(OrvelTreeState& tree, int x, int y)
{
    TakeFocusForWheel(tree);
    // During a drag the hover is left alone, and a move that changes only x does nothing.
    if (tree.dragging) {
        if (y != tree.lastDragY)
            DragRowThumb(tree, y);
        return;
    }
    const RECT client = ClientRectOf(tree.window);
    const TreeHover hover = HoverAt(tree, x, y, client.right, client.bottom);
    if (!hover.inside) {
        ApplyHover(tree, TreeHover());
        if (tree.captured) {
            tree.captured = 0;
            // Another window may have taken the capture meanwhile, and releasing it then would
            // take it from that window.
            if (GetCapture() == tree.window)
                ReleaseCapture();
        }
        return;
    }
    if (!tree.captured) {
        SetCapture(tree.window);
        tree.captured = 1;
    }
    ApplyHover(tree, hover);
}

// A press outside the thumb just activates the window. On the thumb it also takes the capture, so
// the drag goes on when the pointer leaves the client area.
void OnTreePress(OrvelTreeState& tree, int x, int y)
{
    ActivateForPress(tree.window);
    const RECT client = ClientRectOf(tree.window);
    if (InScrollColumn(tree, x, client.right) && y > tree.thumb.top && y < tree.thumb.bottom) {
        tree.dragging = 1;
        tree.lastDragY = y;
        SetCapture(tree.window);
        tree.captured = 1;
    }
}

void OnTreeRelease(OrvelTreeState& tree)
{
    tree.captured = 0;
    if (GetCapture() == tree.window)
        ReleaseCapture();
    tree.dragging = 0;
}

// Moves one row per call whatever the size of delta, so 120 and 360 scroll equally far.
void OnTreeWheel(OrvelTreeState& tree, int delta)
{
    if (delta <= 0)
        ScrollOneRowDown(tree);
    else
        ScrollOneRowUp(tree);
}
