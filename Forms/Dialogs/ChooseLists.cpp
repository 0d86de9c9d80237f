// The list kinds of the choose dialog: several rows chosen from the caller's list.
#include "Forms/Dialogs/OrvelChooseDLG.h"

#include "Controls/List/OrvelList.h"

// A multi-select leaves the caller's list holding what was chosen: nothing unless OK took rows.
int32_t OrvelChooseDLG::WaitForRows(ChooseState& state, std::vector<std::wstring>& rows)
{
    const int32_t result = Wait(state);
    // TakeSelectedRows never ran when the dialog was cancelled, so the list still holds the rows
    // that were on offer. Without this a caller that offered three names and got a cancel would
    // find all three standing there as chosen.
    if (result == CHOOSE_CANCEL)
        rows.clear();
    return result;
}

int OrvelChooseDLG::ChooseMissingBackups(std::vector<std::wstring>& rows)
{
    const std::shared_ptr<ChooseState> state = Create(400, 500, CHOOSE_KIND_PICK);
    RecordKind(*state, CHOOSE_KIND_MULTI, 400, 500);
    // The same vector supplies the rows shown and receives the choice through this pointer, so it
    // has to outlive the wait.
    state->callerList = &rows;
    state->titleLabel = ChooseLabel(*state, IDC_CHOOSE_LABEL, RECT{30, 70, 340, 20},
                                    L"Select Missing Backups To Download", 1, 1, 16);
    state->mainTree =
        ChooseList(*state, IDC_CHOOSE_MAIN, RECT{30, 100, 340, 290}, L"Backup Name", rows, LIST_BACKUP_NAMES);
    // These rectangles hold left, top, width and height, not right and bottom: OK starts at 180
    // and is 92 wide, ending at 272, 8 before CANCEL.
    state->okButton = ChooseButton(*state, IDC_CHOOSE_OK, RECT{180, 400, 92, 30}, L"OK");
    state->cancelButton = ChooseButton(*state, IDC_CHOOSE_CANCEL, RECT{280, 400, 92, 30}, L"CANCEL");
    state->selectAllButton = ChooseButton(*state, IDC_CHOOSE_SELECTALL, RECT{30, 400, 92, 30}, L"SELECT ALL");
    // OK with no row checked comes back as CHOOSE_CANCEL, because TakeSelectedRows answers so for
    // an empty choice.
    state->onOk = TakeSelectedRows;
    return WaitForRows(*state, rows);
}

int OrvelChooseDLG::ChooseFromList(std::wstring title, std::wstring text, std::wstring header,
                                   std::vector<std::wstring>& rows)
{
    const std::shared_ptr<ChooseState> state = Create(500, 500, CHOOSE_KIND_PICK);
    RecordKind(*state, CHOOSE_KIND_MULTI, 500, 500);
    state->callerList = &rows;
    state->titleLabel = ChooseLabel(*state, IDC_CHOOSE_LABEL, RECT{30, 70, 440, 20}, title, 1, 1, 16);
    state->secondLabel = ChooseLabel(*state, IDC_CHOOSE_TEXT, RECT{30, 100, 440, 80}, text, 1, 1, 12);
    // The header pointer leads into this function's own copy of the string, which lives until the
    // wait is over.
    state->mainTree = ChooseList(*state, IDC_CHOOSE_MAIN, RECT{30, 190, 440, 190}, header.c_str(), rows, LIST_CHOOSER);
    state->okButton = ChooseButton(*state, IDC_CHOOSE_OK, RECT{280, 400, 92, 30}, L"OK");
    state->cancelButton = ChooseButton(*state, IDC_CHOOSE_CANCEL, RECT{380, 400, 92, 30}, L"CANCEL");
    state->onOk = TakeSelectedRows;
    return WaitForRows(*state, rows);
}
