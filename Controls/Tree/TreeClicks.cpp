/*
 * Acts on a left click in the tree: the position decides whether it goes to the header, the scroll
 * column, a row's expander, its tools button or its text. The rows are one flat list in which a
 * row's descendants follow it with higher levels, so expanding inserts a run of rows and
 * collapsing removes one. Clicks that open a dialog take what they need from the tree beforehand.
 */
#include "Controls/Tree/TreeMouse.h"

#include "Controls/ControlHost.h"
#include "Class/XInventory.h"
#include "Controls/ControlWindow.h"
#include "Controls/OwnerControls.h"
#include "Controls/Tree/TreeIndices.h"
#include "Controls/Tree/TreeDialogs.h"
#include "Base/Progress.h"

#include <memory>

namespace {

bool HasBackupVolumes(const OrvelTreeState& tree)
{
    return tree.inventory != nullptr && tree.inventory->firstVolume != nullptr;
}

// The index is reset before the repaint, so the row is already drawn as unselected. An index that
// no longer names a row is simply dropped.
void ClearSelection(OrvelTreeState& tree)
{
    if (IsRow(tree, tree.selectedRow)) {
        tree.rows[static_cast<size_t>(tree.selectedRow)].flags &= ~ROW_CHECKED;
        const int row = tree.selectedRow;
        tree.selectedRow = -1;
        RepaintTreeRow(tree, row);
    }
    tree.selectedRow = -1;
}

// Toggles the choice of the whole computer. Every outcome ends by clearing the row selection, even
// the refusal for lack of backups, so the header and a row are never left selected together.
void ClickHeader(OrvelTreeState& tree)
{
    if (tree.headerSelected) {
        tree.headerSelected = 0;
        SetRestoreChoice(tree.window, RestoreChoice::None);
        SetOwnerButtonDisabled(tree.window, OwnerId::kExplorerRestore, true);
        SetOwnerButtonDisabled(tree.window, OwnerId::kExplorerChange, true);
    } else if (HasBackupVolumes(tree)) {
        tree.headerSelected = 1;
        SetRestoreChoice(tree.window, RestoreChoice::Computer);
        SetOwnerButtonDisabled(tree.window, OwnerId::kExplorerChange, true);
        SetOwnerButtonDisabled(tree.window, OwnerId::kExplorerRestore, false);
        SetDestinationText(tree.window, L"");
    } else {
        PostStatusText(L"You don't have any backups. You can't select My Computer for restore.");
    }
    PaintTreeHeader(tree);
    ClearSelection(tree);
}

// The volume-mapping dialog runs a modal loop and may rebuild this tree: nothing of the rows is
// used after it.
void ClickHeaderButton(OrvelTreeState& tree)
{
    // The highlights are switched off for a single paint, so the header looks idle behind the
    // dialog, and put back before it opens because the tree may not be touched afterwards.
    const int hot = tree.headerButtonHot;
    const int header = tree.headerHot;
    tree.headerButtonHot = tree.headerHot = 0;
    PaintTreeHeader(tree);
    tree.headerButtonHot = hot;
    tree.headerHot = header;
    ChooseTreeVolumeMapping(tree);
}

// Kinds that are not named here have nothing to expand and are only repainted.
void ClickExpander(OrvelTreeState& tree, int row)
{
    const uint32_t flags = tree.rows[static_cast<size_t>(row)].flags;
    if ((flags & ROW_EXPANDED) != 0) {
        CollapseTreeRow(tree, row);
    } else if (tree.kind == TREE_RESTORE_VIEW || tree.kind == TREE_RESTORE_TARGET ||
               tree.kind == TREE_CUSTOM_EXCLUSION) {
        ExpandTree(tree, row, RowLevel(flags));
    } else if (tree.kind == TREE_SESSION_LOGS) {
        ExpandTreeLog(tree, row, RowLevel(flags));
    }
    InvalidateRect(tree.window, nullptr, FALSE);
}

// The drive tools run a modal loop and may rebuild this tree: what they need is copied first.
void ClickTools(OrvelTreeState& tree, int row)
{
    DropRowHovers(tree);
    RepaintTreeRow(tree, row);
    const std::wstring path = tree.rows[static_cast<size_t>(row)].path;
    XDir* node = tree.rows[static_cast<size_t>(row)].node;
    // This reference keeps the inventory, and with it the node, alive while the dialog runs, even
    // if the tree takes another one meanwhile.
    const std::shared_ptr<XInventory> inventory = tree.inventory;
    OpenTreeDriveTools(path, inventory.get(), node);
}

} // namespace

void CollapseTreeRow(OrvelTreeState& tree, int row)
{
    if (!IsRow(tree, row))
        return;
    TreeRow& collapsed = tree.rows[static_cast<size_t>(row)];
    collapsed.flags &= ~ROW_EXPANDED;
    const int level = RowLevel(collapsed.flags);
    int end = row + 1;
    // With levels 1, 2, 3, 2, 1 from row 4 on, collapsing row 4 stops at end = 8 and removes 8 - 4
    // - 1 = 3 rows, 5 to 7.
    while (end < tree.RowCount() && RowLevel(tree.rows[static_cast<size_t>(end)].flags) > level)
        ++end;
    RemoveTreeRows(tree, row + 1, end - row - 1);
    // Keeps the view from pointing past the shortened list. With 10 rows left, 6 visible and
    // firstRow 8, 14 exceeds 11 and firstRow becomes 5; a list shorter than the view starts at 0.
    if (tree.firstRow + tree.visibleRows > tree.RowCount() + 1)
        tree.firstRow = std::max(0, tree.RowCount() - tree.visibleRows + 1);
}

void OnTreeLeftClick(OrvelTreeState& tree, int x, int y)
{
    const RECT client = ClientRectOf(tree.window);
    const int width = client.right;
    // The areas overlap, so the order of the tests matters: the button lies inside the header band
    // and must be tried before it.
    if (tree.kind == TREE_RESTORE_VIEW && y >= 1 && y < kHeaderHeight && x > width - 17) {
        ClickHeaderButton(tree);
        return;
    }
    if (InScrollColumn(tree, x, width) && y >= kRowHeight) {
        const ScrollZone zone = ScrollZoneAt(tree, y, client.bottom);
        if (zone == ScrollZone::Up)
            ScrollOneRowUp(tree);
        else if (zone == ScrollZone::Down)
            ScrollOneRowDown(tree);
        else if (SetScrollHover(tree, ScrollZone::None))
            RepaintRowScrollStrip(tree);
        return;
    }
    if (tree.kind == TREE_RESTORE_VIEW && y >= 1 && y <= 21) {
        ClickHeader(tree);
        return;
    }
    const int row = TreeRowAt(tree, y);
    if (row < 0)
        return;
    const uint32_t flags = tree.rows[static_cast<size_t>(row)].flags;
    // For a row of level 2, left is 40: x from 41 to 53 hits the expander, and 54 onwards the
    // text. The tools button lies within the text's range, so it is tested first.
    const int left = 20 * RowLevel(flags);
    const int right = tree.scrollBarShown ? width - kRowScrollBarWidth : width;
    if (x > left && x < left + 14) {
        ClickExpander(tree, row);
    } else if ((flags & ROW_TOOLS) != 0 && x >= right - 17 && x < right) {
        ClickTools(tree, row);
    } else if (x >= left + 14) {
        ClickTreeText(tree, row);
    }
}
