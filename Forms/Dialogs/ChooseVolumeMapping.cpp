// The volume-mapping kind of the choose dialog: the backup's volumes and the drives they are
// restored to (the two lists do the mapping), and the restore view's drive view.
#include "Forms/Dialogs/OrvelChooseDLG.h"

#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XString.h"
#include "Controls/List/OrvelList.h"
#include "Controls/Tree/OrvelTree.h"
#include "Forms/Dialogs/RefreshHome.h"

namespace {

std::vector<std::wstring> VolumeNames(const OrvelTreeState& tree)
{
    std::vector<std::wstring> names;
    if (tree.inventory == nullptr)
        return names;
    for (const XDrive* volume = tree.inventory->firstVolume; volume != nullptr; volume = volume->next)
        names.push_back(XWString(volume->name));
    return names;
}

} // namespace

int OrvelChooseDLG::ChooseVolumeMapping(OrvelTreeState& tree)
{
    // The tree may be rebuilt while the dialog is open: it is reached again through its window.
    const HWND restoreView = tree.window;
    const std::shared_ptr<ChooseState> state = Create(600, 500, CHOOSE_KIND_MESSAGE);
    RecordKind(*state, CHOOSE_KIND_MAPPING, 600, 500);
    savedDrives = g_Options.backupDrives;
    state->extraList1 = ChooseList(*state, IDC_CHOOSE_VOLUMES, RECT{30, 80, 540, 120}, L"Volumes in Backup",
                                   VolumeNames(tree), LIST_BACKUP_VOLUMES);
    state->extraList2 =
        ChooseList(*state, IDC_CHOOSE_MAPPED, RECT{30, 220, 540, 120}, L"Mapped To Drive", {}, LIST_MAPPED_DRIVES);
    state->secondLabel = ChooseLabel(*state, IDC_CHOOSE_TEXT, RECT{170, 350, 400, 30}, L"Enable Drive view", 0, 1, 12);
    state->check = ChooseCheckBox(*state, 150, 350, tree.drivesView != 0);
    state->okButton = ChooseButton(*state, IDC_CHOOSE_OK, RECT{220, 400, 92, 30}, L"OK");
    state->cancelButton = ChooseButton(*state, IDC_CHOOSE_CANCEL, RECT{320, 400, 92, 30}, L"CANCEL");
    state->kindCommand = [restoreView](ChooseState& dialog, int id, int) {
        if (id != IDC_CHOOSE_CHECK)
            return false;
        if (OrvelTreeState* view = TreeRecord(restoreView)) {
            view->drivesView = SendMessageW(dialog.check, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
            BuildTreeRows(*view, true);
        }
        return true;
    };
    const int32_t result = Wait(*state);
    if (result == CHOOSE_CANCEL)
        g_Options.backupDrives = savedDrives;
    RefreshHomeIfAllowed();
    return result;
}
