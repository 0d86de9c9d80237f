/*
 * Edits the row list while keeping the stored positions valid. Both edits drop the hovers first,
 * because their flags can be found only by the old positions, and then adjust the selection.
 */
#include "Controls/Tree/TreeIndices.h"

#include <algorithm>

namespace {

void ClearFlag(OrvelTreeState& tree, int32_t& index, uint32_t flag)
{
    if (IsRow(tree, index))
        tree.rows[static_cast<size_t>(index)].flags &= ~flag;
    index = -1;
}

} // namespace

void DropRowHovers(OrvelTreeState& tree)
{
    ClearFlag(tree, tree.hotRow, ROW_HOT);
    ClearFlag(tree, tree.hotExpanderRow, ROW_HOT_EXPANDER);
    ClearFlag(tree, tree.hotToolsRow, ROW_HOT_TOOLS);
}

void InsertTreeRows(OrvelTreeState& tree, int at, std::vector<TreeRow> rows)
{
    DropRowHovers(tree);
    at = std::clamp(at, 0, tree.RowCount());
    const int added = static_cast<int>(rows.size());
    tree.rows.insert(tree.rows.begin() + at, std::make_move_iterator(rows.begin()),
                     std::make_move_iterator(rows.end()));
    // With row 4 selected, inserting 3 rows at 4 moves the selection to 7, while inserting at 5
    // leaves it at 4.
    if (tree.selectedRow >= at)
        tree.selectedRow += added;
}

void RemoveTreeRows(OrvelTreeState& tree, int from, int count)
{
    DropRowHovers(tree);
    from = std::clamp(from, 0, tree.RowCount());
    count = std::clamp(count, 0, tree.RowCount() - from);
    tree.rows.erase(tree.rows.begin() + from, tree.rows.begin() + from + count);
    // Removing 3 rows from 4 turns a selection of 7 into 4; a selection of 4 to 6 is cleared.
    if (tree.selectedRow >= from + count)
        tree.selectedRow -= count;
    else if (tree.selectedRow >= from)
        tree.selectedRow = -1;
    if (!IsRow(tree, tree.selectedRow))
        tree.selectedRow = -1;
}
