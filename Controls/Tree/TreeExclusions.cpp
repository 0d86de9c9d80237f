/*
 * Marks folders as excluded or not and changes the matching rule, mostly on a right click. In a
 * restore view the exclusion table is changed directly; in the custom-exclusion kind the folder is
 * put into the dialog's edit boxes, and the dialog's answer may refresh, rebuild or even destroy
 * this tree before the call returns. After such a call the code therefore checks that the record
 * still exists and finds the row again before using either.
 */
#include "Controls/Tree/TreeMouse.h"

#include "Class/XExclusion.h"
#include "Class/XInventory.h"
#include "Controls/List/OrvelList.h"
#include "Controls/OwnerControls.h"
#include "Controls/Tree/TreeIndices.h"
#include "Base/Progress.h"

namespace {

// An index equal to the count is valid, being the slot for a new rule: with 3 rules, 0 to 3 pass,
// as long as the index stays below the table's limit.
bool EditedRuleValid(const OrvelTreeState& tree, const XExclusion& exclusions)
{
    return tree.ruleIndex >= 0 && tree.ruleIndex <= exclusions.count && tree.ruleIndex < XExclusion::kMaxRules;
}

HWND OwnersFileList(const OrvelTreeState& tree)
{
    return OwnerControl(tree.window,
                        tree.kind == TREE_CUSTOM_EXCLUSION ? OwnerId::kChooseFiles : OwnerId::kExplorerList);
}

// The selection only decides whether the file list is updated at all; the folder shown is that of
// `row`, which need not be the selected one. The backup node goes along only in a restore view.
void ShowFolderIfSelected(OrvelTreeState& tree, int row)
{
    if (IsRow(tree, tree.selectedRow) && IsRow(tree, row))
        SetListFolder(OwnersFileList(tree), tree.rows[static_cast<size_t>(row)].path,
                      tree.kind == TREE_RESTORE_VIEW ? tree.rows[static_cast<size_t>(row)].node : nullptr);
}

// Tells the custom-exclusion dialog's edit boxes; the dialog writes the rule and refreshes this
// tree, so the row is found again by its path afterwards (-1 when the tree was rebuilt under it).
int TellRuleEdits(OrvelTreeState& tree, int row, const std::wstring& directory, const std::wstring& file)
{
    // Copies of the path and the window handle, since the rows, or the whole record, may be gone
    // once an edit box has been set.
    const std::wstring path = tree.rows[static_cast<size_t>(row)].path;
    const HWND window = tree.window;
    SetOwnerEditText(window, OwnerId::kChooseDirectory, directory);
    // -2 says the tree itself is gone and the caller must not touch it again; -1 means only the
    // row was lost.
    if (!TreeStillAlive(window, &tree))
        return -2;
    SetOwnerEditText(window, OwnerId::kChooseFile, file);
    if (!TreeStillAlive(window, &tree))
        return -2;
    return SameRowAgain(tree, row, path);
}

void RemoveRestoreViewRule(OrvelTreeState& tree, int row, XExclusion& exclusions)
{
    const std::wstring& path = tree.rows[static_cast<size_t>(row)].path;
    if (!exclusions.remove(path + L"*", L"*.*")) {
        // A refused removal leaves the marks alone, so the folder goes on showing as excluded.
        PostStatusText(L"You can't remove system exclusions.");
        return;
    }
    MarkExcluded(tree, row, false);
    ShowFolderIfSelected(tree, row);
    PostStatusText(L"Directory Exclusion removed.");
}

void RemoveCustomRule(OrvelTreeState& tree, int row, XExclusion& exclusions, const wchar_t* status)
{
    // The rule is overwritten in its slot, so ruleIndex goes on naming the slot being edited.
    if (EditedRuleValid(tree, exclusions))
        exclusions.set(tree.ruleIndex, L"", L"");
    MarkExcluded(tree, row, false);
    ShowFolderIfSelected(tree, row);
    row = TellRuleEdits(tree, row, L"", L"");
    if (row == -2)
        return;
    // The dialog's refresh sets the marks anew from the rule, so the row and its descendants are
    // unmarked once more.
    if (row >= 0)
        MarkExcluded(tree, row, false);
    PostStatusText(status);
}

void AddRestoreViewRule(OrvelTreeState& tree, int row, XExclusion& exclusions)
{
    // A refused duplicate changes nothing but still shows the folder as excluded; a full table
    // excludes nothing, so nothing may look excluded.
    if (exclusions.count >= XExclusion::kMaxRules) {
        PostStatusText(L"Exclusion not added: the table is full.");
        return;
    }
    exclusions.add(tree.rows[static_cast<size_t>(row)].path, L"*.*");
    MarkExcluded(tree, row, true);
    ShowFolderIfSelected(tree, row);
    PostStatusText(L"Directory Excluded.");
}

// The custom-exclusion dialog's rule: the folder goes to its edit boxes, which write the rule.
// Returns the row's index after the dialog's refresh, or a negative number when it is gone.
int AddCustomRule(OrvelTreeState& tree, int row)
{
    const std::wstring path = tree.rows[static_cast<size_t>(row)].path;
    row = TellRuleEdits(tree, row, path + L"*", L"*.*");
    if (row < 0)
        return row;
    MarkExcluded(tree, row, true);
    ShowFolderIfSelected(tree, row);
    return row;
}

} // namespace

// The pointer is borrowed from the inventory: it must not be freed, nor kept beyond the
// inventory's life. Null when there is no inventory at all.
XExclusion* TreeExclusions(OrvelTreeState& tree)
{
    if (tree.inventory != nullptr)
        return &tree.inventory->exclusions;
    XInventory* current = g_Inventory;
    return current != nullptr ? &current->exclusions : nullptr;
}

// `tree` is only compared, never read through, so it may be a pointer to a record already freed.
// Take the window handle from the record before the risky call.
bool TreeStillAlive(HWND window, const OrvelTreeState* tree)
{
    return IsWindow(window) && TreeRecord(window) == tree;
}

// A row that moved to another index counts as gone; no search is made for it.
int SameRowAgain(const OrvelTreeState& tree, int row, const std::wstring& path)
{
    return IsRow(tree, row) && tree.rows[static_cast<size_t>(row)].path == path ? row : -1;
}

// Also marks the descendants now in the list: the rows that follow with a higher level. With
// levels 1, 2, 2, 1 from row 4, rows 4 to 6 are marked and row 7 ends the loop. Nothing is
// repainted here; that is left to the callers.
void MarkExcluded(OrvelTreeState& tree, int row, bool excluded)
{
    if (!IsRow(tree, row))
        return;
    const int level = RowLevel(tree.rows[static_cast<size_t>(row)].flags);
    for (int r = row; r < tree.RowCount(); ++r) {
        uint32_t& flags = tree.rows[static_cast<size_t>(r)].flags;
        if (r > row && RowLevel(flags) <= level)
            break;
        flags = excluded ? (flags | ROW_EXCLUDED) : (flags & ~ROW_EXCLUDED);
    }
}

void ToggleCustomExclusion(OrvelTreeState& tree, int row)
{
    if (!IsRow(tree, row) || RowLevel(tree.rows[static_cast<size_t>(row)].flags) < 1)
        return;
    XExclusion* exclusions = TreeExclusions(tree);
    const HWND window = tree.window;
    if ((tree.rows[static_cast<size_t>(row)].flags & ROW_EXCLUDED) != 0) {
        if (exclusions != nullptr)
            RemoveCustomRule(tree, row, *exclusions, L"Folder Exclusion removed.");
    } else {
        // A result of -1 still reaches the status text, because the tree is alive and only the
        // row's index was lost.
        if (AddCustomRule(tree, row) == -2)
            return;
        PostStatusText(L"Folder Excluded.");
    }
    // RemoveCustomRule does not report a destroyed tree, so this is checked here through the saved
    // handle.
    if (TreeStillAlive(window, &tree))
        InvalidateRect(window, nullptr, FALSE);
}

void OnTreeRightClick(OrvelTreeState& tree, int x, int y)
{
    if (tree.kind != TREE_RESTORE_VIEW && tree.kind != TREE_CUSTOM_EXCLUSION)
        return;
    const int row = TreeRowAt(tree, y);
    if (row < 0)
        return;
    const uint32_t flags = tree.rows[static_cast<size_t>(row)].flags;
    // Tested before the position, so a drive row gives this answer wherever it is clicked.
    if (RowLevel(flags) == 0) {
        PostStatusText(L"You can't exclude a drive.");
        return;
    }
    // Only the text part counts: on a level 2 row, x must be above 2 * 20 + 14 = 54.
    if (x <= 20 * RowLevel(flags) + 14)
        return;
    XExclusion* exclusions = TreeExclusions(tree);
    if (exclusions == nullptr)
        return;
    const HWND window = tree.window;
    if ((flags & ROW_EXCLUDED) != 0) {
        if (tree.kind == TREE_CUSTOM_EXCLUSION)
            RemoveCustomRule(tree, row, *exclusions, L"Directory Exclusion removed.");
        else
            RemoveRestoreViewRule(tree, row, *exclusions);
    } else if (tree.kind == TREE_RESTORE_VIEW) {
        AddRestoreViewRule(tree, row, *exclusions);
    } else {
        const int again = AddCustomRule(tree, row);
        if (again == -2)
            return;
        // The newly excluded folder becomes the selected row. The index after the refresh is used,
        // as the old one may name another row by now.
        if (again >= 0) {
            if (IsRow(tree, tree.selectedRow) && tree.selectedRow != again) {
                tree.rows[static_cast<size_t>(tree.selectedRow)].flags &= ~ROW_CHECKED;
                RepaintTreeRow(tree, tree.selectedRow);
            }
            tree.rows[static_cast<size_t>(again)].flags |= ROW_CHECKED;
            tree.selectedRow = again;
            RepaintTreeRow(tree, again);
        }
        PostStatusText(L"Directory Excluded.");
    }
    if (TreeStillAlive(window, &tree))
        InvalidateRect(window, nullptr, FALSE);
}

// Each row is tested by its own path, without inheriting a mark from its parent row. In kinds
// other than the custom exclusion, or when ruleIndex is not valid, all marks are cleared.
void RefreshTreeExclusions(HWND window)
{
    OrvelTreeState* tree = TreeRecord(window);
    if (tree == nullptr)
        return;
    XExclusion* exclusions = TreeExclusions(*tree);
    for (TreeRow& row : tree->rows) {
        bool excluded = false;
        if (tree->kind == TREE_CUSTOM_EXCLUSION && exclusions != nullptr && EditedRuleValid(*tree, *exclusions))
            excluded = exclusions->MatchRule(row.path, tree->ruleIndex);
        row.flags = excluded ? (row.flags | ROW_EXCLUDED) : (row.flags & ~ROW_EXCLUDED);
    }
    InvalidateRect(window, nullptr, FALSE);
}
