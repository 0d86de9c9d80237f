/*
 * Handles a left click in the list: first the scroll column, then the row under the pointer, by a
 * rule that depends on the list type. Backup names and backed-up files toggle independently, other
 * selectable lists keep one chosen row. The click updates the row flags, selectedRow and
 * checkedCount, then repaints the row and adjusts the owner's controls. For the volume lists it
 * goes on to the mapping work.
 */
#include "Controls/List/ListMouse.h"

#include "Class/XCatalogue.h"
#include "Class/XTreeLookup.h"
#include "Controls/ControlWindow.h"
#include "Controls/OwnerControls.h"
#include "Base/Progress.h"

namespace {

void SetChecked(OrvelListState& list, int row, bool checked)
{
    uint32_t& flags = list.rows[static_cast<size_t>(row)].flags;
    flags = checked ? (flags | ROW_CHECKED) : (flags & ~ROW_CHECKED);
}

// With nothing checked the listed folder itself is the choice: "C:\" has three characters and
// counts as a drive, "C:\Data\" as a folder. One checked row means a file, two or more mean files.
RestoreChoice ListRestoreChoice(const OrvelListState& list)
{
    if (list.checkedCount <= 0)
        return list.folder.size() <= 3 ? RestoreChoice::Drive : RestoreChoice::Folder;
    return list.checkedCount == 1 ? RestoreChoice::File : RestoreChoice::Files;
}

// Backup names and backed-up files: any number checked.
void ClickMultiple(OrvelListState& list, int row)
{
    const ListRow& clicked = list.rows[static_cast<size_t>(row)];
    // Either mark makes this click an unchecking one. With rows 2 and 5 checked in that order,
    // selectedRow is 5; clicking 2 clears only its flag and leaves 5 selected, with a count of 1.
    if (row == list.selectedRow || (clicked.flags & ROW_CHECKED) != 0) {
        SetChecked(list, row, false);
        if (row == list.selectedRow)
            list.selectedRow = -1;
        --list.checkedCount;
        PostStatusText(L"");
    } else {
        SetChecked(list, row, true);
        list.selectedRow = row;
        ++list.checkedCount;
        // The path goes to the status line only if the backup's folder node holds a file of this
        // name.
        if (list.type == LIST_RESTORE_FILES && list.folderNode != nullptr &&
            FindXFile(list.folderNode->firstFile, clicked.text.c_str()) != nullptr)
            PostStatusText(clicked.path.c_str());
    }
    RepaintListRow(list, row);
    if (list.type == LIST_RESTORE_FILES) {
        SetRestoreChoice(list.window, ListRestoreChoice(list));
        // Enabled even with nothing checked, since the drive or folder is then what gets restored.
        SetOwnerButtonDisabled(list.window, OwnerId::kExplorerRestore, false);
    }
}

// Exclusions, chooser rows and volumes: one row at a time.
void ClickSingle(OrvelListState& list, int row)
{
    if (row == list.selectedRow || (list.rows[static_cast<size_t>(row)].flags & ROW_CHECKED) != 0) {
        SetChecked(list, row, false);
        if (row == list.selectedRow)
            list.selectedRow = -1;
        --list.checkedCount;
        PostStatusText(L"");
        RepaintListRow(list, row);
    } else {
        const int previous = list.selectedRow;
        // The old selection may be -1 or no longer a row, so it is checked before it is used as an
        // index.
        if (IsListRow(list, previous)) {
            SetChecked(list, previous, false);
            RepaintListRow(list, previous);
        }
        SetChecked(list, row, true);
        list.selectedRow = row;
        ++list.checkedCount;
        RepaintListRow(list, row);
    }
    // Runs after selectedRow has settled: deleting needs a selected row.
    SetOwnerButtonDisabled(list.window, OwnerId::kExclusionsDelete, list.selectedRow < 0);
    if (list.type == LIST_BACKUP_VOLUMES)
        MapBackupVolume(list, row);
    else if (list.type == LIST_MAPPED_DRIVES)
        MapToRoot(list, row);
}

} // namespace

void OnListLeftClick(OrvelListState& list, int x, int y)
{
    const RECT client = ClientRectOf(list.window);
    if (InScrollColumn(list, x, client.right)) {
        // The arrows take y from 23 to 36 at the top and the last 14 pixels at the bottom; with a
        // height of 200 that is 186 to 199. A click elsewhere in the column scrolls nothing.
        if (y > 22 && y < 37)
            ScrollOneRowUp(list);
        else if (y > client.bottom - 15 && y < client.bottom)
            ScrollOneRowDown(list);
        else if (SetScrollHover(list, ScrollZone::None))
            RepaintRowScrollStrip(list);
        return;
    }
    const int row = ListRowAt(list, y);
    // The header, the space below the rows and the left 14 pixels select nothing; hovering uses
    // the same left limit.
    if (row < 0 || x <= 14)
        return;
    const uint32_t flags = list.rows[static_cast<size_t>(row)].flags;
    switch (list.type) {
    case LIST_BACKUP_NAMES:
        ClickMultiple(list, row);
        break;
    case LIST_RESTORE_FILES:
        if ((flags & ROW_IN_BACKUP) != 0)
            ClickMultiple(list, row);
        else
            PostStatusText(L"You may only select Drives, Directories, and Files that are backed up.");
        break;
    case LIST_EVENT_DETAIL:
        PostStatusText(L"You may only select Drives, Directories, and Files that are backed up.");
        break;
    default:
        ClickSingle(list, row);
        break;
    }
}
