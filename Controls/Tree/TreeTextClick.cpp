/*
 * Carries out a click on a row's text according to the tree's kind. Some kinds allow one chosen
 * row, with its check mark and selectedRow changed together; backup drives and destinations allow
 * several. For those two the checked rows are the source, and the stored setting is rebuilt from
 * them after each click. The owner's lists, buttons and texts are updated to match.
 */
#include "Controls/Tree/TreeMouse.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/List/OrvelList.h"
#include "Controls/OwnerControls.h"
#include "Controls/Tree/TreeIndices.h"
#include "Base/Progress.h"
#include "Base/TextConvert.h"

namespace {

// Must equal the text BuildTreeRows appends to checked drives, or unchecking would leave it on the
// row.
constexpr wchar_t kWillBeBackedUp[] = L" will be backed up";

void SetChecked(OrvelTreeState& tree, int row, bool checked)
{
    uint32_t& flags = tree.rows[static_cast<size_t>(row)].flags;
    flags = checked ? (flags | ROW_CHECKED) : (flags & ~ROW_CHECKED);
    RepaintTreeRow(tree, row);
}

// In the drives view level 0 holds the physical drives, so volumes are at level 1; otherwise they
// are at level 0.
bool IsVolumeRow(const OrvelTreeState& tree, int row)
{
    return RowLevel(tree.rows[static_cast<size_t>(row)].flags) == (tree.drivesView ? 1 : 0);
}

// The header and a row are exclusive choices. Nothing is touched if the header was not selected.
void DeselectHeader(OrvelTreeState& tree)
{
    if (!tree.headerSelected)
        return;
    tree.headerSelected = 0;
    SetRestoreChoice(tree.window, RestoreChoice::None);
    SetOwnerButtonDisabled(tree.window, OwnerId::kExplorerChange, true);
    PaintTreeHeader(tree);
}

void ShowRestoreChoice(OrvelTreeState& tree, int row)
{
    const TreeRow& chosen = tree.rows[static_cast<size_t>(row)];
    SetListFolder(OwnerControl(tree.window, OwnerId::kExplorerList), chosen.path, chosen.node);
    SetRestoreChoice(tree.window, IsVolumeRow(tree, row) ? RestoreChoice::Drive : RestoreChoice::Folder);
    SetDestinationText(tree.window, chosen.path);
    SetOwnerButtonDisabled(tree.window, OwnerId::kExplorerChange, false);
    SetOwnerButtonDisabled(tree.window, OwnerId::kExplorerRestore, false);
}

// One row chosen at a time (restore view, custom exclusion, session logs, restore target).
// Returns true when the click selected the row, false when it cleared the selection.
bool SelectSingle(OrvelTreeState& tree, int row)
{
    // A second click on the selected row clears it: with row 3 selected, clicking 3 leaves -1, and
    // clicking 5 unchecks 3 and checks 5.
    if (row == tree.selectedRow) {
        SetChecked(tree, row, false);
        tree.selectedRow = -1;
        return false;
    }
    if (IsRow(tree, tree.selectedRow))
        SetChecked(tree, tree.selectedRow, false);
    SetChecked(tree, row, true);
    tree.selectedRow = row;
    return true;
}

void ClickRestoreView(OrvelTreeState& tree, int row)
{
    const TreeRow& clicked = tree.rows[static_cast<size_t>(row)];
    // A row that is not in the backup is still shown in the list, but the selection and the
    // buttons stay as they were.
    if ((clicked.flags & ROW_IN_BACKUP) == 0) {
        SetListFolder(OwnerControl(tree.window, OwnerId::kExplorerList), clicked.path, clicked.node);
        SetDestinationText(tree.window, clicked.path);
        PostStatusText(L"You may only select backed up Drives, Directories, and Files for restore.");
        return;
    }
    // Has to come before the selection: it disables the change button and resets the restore
    // choice, which would undo what ShowRestoreChoice sets.
    DeselectHeader(tree);
    if (SelectSingle(tree, row)) {
        ShowRestoreChoice(tree, row);
    } else {
        SetOwnerButtonDisabled(tree.window, OwnerId::kExplorerRestore, true);
        SetOwnerButtonDisabled(tree.window, OwnerId::kExplorerChange, true);
        SetRestoreChoice(tree.window, RestoreChoice::None);
    }
}

// The size test comes first so that the subtraction can't wrap around for a text shorter than the
// ending.
bool EndsWith(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Checks or unchecks one drive without touching the others. selectedRow follows the drive checked
// last and is cleared only when that same row is unchecked.
void ClickBackupDrive(OrvelTreeState& tree, int row)
{
    TreeRow& clicked = tree.rows[static_cast<size_t>(row)];
    if ((clicked.flags & ROW_CHECKED) != 0) {
        clicked.flags &= ~ROW_CHECKED;
        if (EndsWith(clicked.text, kWillBeBackedUp))
            clicked.text.resize(clicked.text.size() - wcslen(kWillBeBackedUp));
        if (tree.selectedRow == row)
            tree.selectedRow = -1;
    } else {
        clicked.flags |= ROW_CHECKED;
        clicked.text += kWillBeBackedUp;
        tree.selectedRow = row;
    }
    RepaintTreeRow(tree, row);
    std::vector<std::wstring> drives;
    for (const TreeRow& each : tree.rows) {
        if ((each.flags & ROW_CHECKED) != 0)
            drives.push_back(each.text.substr(0, 3));
    }
    g_Options.backupDrives = std::move(drives);
}

// The user's destinations become the checked rows; the dialog's repository box is told last, as
// it rebuilds this tree.
void ClickDestination(OrvelTreeState& tree, int row)
{
    TreeRow& clicked = tree.rows[static_cast<size_t>(row)];
    clicked.flags ^= ROW_CHECKED;
    if ((clicked.flags & ROW_CHECKED) != 0)
        tree.selectedRow = row;
    else if (tree.selectedRow == row)
        tree.selectedRow = -1;
    RepaintTreeRow(tree, row);
    std::string text;
    for (const TreeRow& each : tree.rows) {
        if ((each.flags & ROW_CHECKED) == 0)
            continue;
        if (!text.empty())
            text += ' ';
        text += ToNarrow(each.path);
    }
    g_User.repositoryText = text;
    g_User.repositories.clear();
    TokenizeNarrow(text, g_User.repositories, " ");
    // Keys and history folders run parallel to the repositories, so both are reset to the new
    // count and no entry of the former list remains.
    g_User.repositoryKeys.assign(g_User.repositories.size(), std::string());
    g_Environment.historyFolders.assign(g_User.repositories.size(), std::wstring());
    g_User.UpdateEnv();
    XLOG(LogLevelLifecycle, L"OrvelTreeWndProc", L"Repository set to: %s\n", ToWide(text).c_str());
    SetOwnerEditText(tree.window, OwnerId::kChooseDirectory, ToWide(text));
}

} // namespace

// Expects a valid row, since the handlers index the row list with it directly.
void ClickTreeText(OrvelTreeState& tree, int row)
{
    switch (tree.kind) {
    case TREE_RESTORE_VIEW:
        ClickRestoreView(tree, row);
        break;
    case TREE_CUSTOM_EXCLUSION:
        // The file list follows a newly selected folder, while the exclusion is toggled on every
        // click, including one that clears the selection.
        if (SelectSingle(tree, row))
            SetListFolder(OwnerControl(tree.window, OwnerId::kChooseFiles), tree.rows[static_cast<size_t>(row)].path,
                          nullptr);
        ToggleCustomExclusion(tree, row);
        break;
    case TREE_SESSION_LOGS:
        // Clearing the selection leaves the detail list as it is.
        if (SelectSingle(tree, row))
            SetListDetail(OwnerControl(tree.window, OwnerId::kActivityDetail),
                          tree.rows[static_cast<size_t>(row)].path);
        break;
    case TREE_BACKUP_DRIVES:
        ClickBackupDrive(tree, row);
        break;
    case TREE_RESTORE_TARGET:
        SelectSingle(tree, row);
        break;
    case TREE_DESTINATIONS:
        ClickDestination(tree, row);
        break;
    default:
        break;
    }
}
