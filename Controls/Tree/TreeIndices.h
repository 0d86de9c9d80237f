#pragma once
#include "Controls/Tree/OrvelTree.h"

#include <vector>

// Row insertions and removals that keep the tree's row indices true: the selection follows its
// row, and the hover indices (which name rows by position) are dropped with their flags.

// Drops the hot row, expander and tools indices and clears their flags.
void DropRowHovers(OrvelTreeState& tree);
// Puts `rows` in at `at` in one splice.
void InsertTreeRows(OrvelTreeState& tree, int at, std::vector<TreeRow> rows);
// Removes `count` rows from `from` in one erase; a selection among them is cleared.
void RemoveTreeRows(OrvelTreeState& tree, int from, int count);
// True when `row` names an existing row.
inline bool IsRow(const OrvelTreeState& tree, int row)
{
    return row >= 0 && row < tree.RowCount();
}
