// The tree kinds of the choose dialog: the drives to back up, the restore destination and the
// backup destinations.
#include "Forms/Dialogs/OrvelChooseDLG.h"

#include "Class/XEnvironment.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/Tree/OrvelTree.h"
#include "Forms/Dialogs/RefreshHome.h"
#include "Base/TextConvert.h"

namespace {

// The repository text becomes the user's destinations: one repository per blank-separated word,
// each with empty parallel entries, and the folders derived from them.
void TakeRepositoryText(const std::wstring& typed)
{
    g_User.repositoryText = ToNarrow(typed);
    g_User.repositories.clear();
    TokenizeNarrow(g_User.repositoryText, g_User.repositories, " ");
    // Keys and history folders are matched to repositories by position, so all three must have one
    // length. Typing "a b" gives two repositories, two empty keys and two empty folders. Keys held
    // before are dropped even for a word that did not change.
    g_User.repositoryKeys.assign(g_User.repositories.size(), std::string());
    g_Environment.historyFolders.assign(g_User.repositories.size(), std::wstring());
    // Last, once the text, the repositories and both parallel lists agree.
    g_User.UpdateEnv();
}

bool DestinationsCommand(ChooseState& state, int id, int code)
{
    if (id != IDC_CHOOSE_EDIT)
        return false;
    // EN_CHANGE comes with every edit, so a half-typed word is already a destination in g_User and
    // OK has no text left to collect. The tree is rebuilt after the globals change, never before.
    // Other notifications of the edit box are claimed but do nothing.
    if (code == EN_CHANGE) {
        TakeRepositoryText(ChooseEditText(state.edit));
        BuildTreeRows(state.mainTree, false);
    }
    return true;
}

} // namespace

void OrvelChooseDLG::ChooseBackupDrives()
{
    // Lives until the function returns, so it still covers the putting back and the home refresh.
    const SettingsDialogScope editing;
    const std::shared_ptr<ChooseState> state = Create(400, 500, CHOOSE_KIND_MESSAGE);
    RecordKind(*state, CHOOSE_KIND_PICK, 400, 500);
    // Copied before the tree exists, so that CANCEL returns to the drives as they were when the
    // dialog opened.
    savedDrives = g_Options.backupDrives;
    state->mainTree = ChooseTree(*state, IDC_CHOOSE_MAIN, RECT{30, 80, 340, 320}, TREE_BACKUP_DRIVES);
    state->okButton = ChooseButton(*state, IDC_CHOOSE_OK, RECT{180, 400, 92, 30}, L"OK");
    state->cancelButton = ChooseButton(*state, IDC_CHOOSE_CANCEL, RECT{280, 400, 92, 30}, L"CANCEL");
    state->onOk = PickSelectedRow;
    if (Wait(*state) == CHOOSE_CANCEL)
        g_Options.backupDrives = savedDrives;
    // Runs after OK and CANCEL alike, and after the old drives are back, so the home view is
    // refreshed from the final choice.
    RefreshHomeIfAllowed();
}

std::wstring OrvelChooseDLG::ChooseRestoreDestination()
{
    const std::shared_ptr<ChooseState> state = Create(400, 500, CHOOSE_KIND_PICK);
    RecordKind(*state, CHOOSE_KIND_PICK, 400, 500);
    state->titleLabel =
        ChooseLabel(*state, IDC_CHOOSE_LABEL, RECT{30, 70, 340, 20}, L"Select Restore Destination", 1, 1, 16);
    state->mainTree = ChooseTree(*state, IDC_CHOOSE_MAIN, RECT{30, 100, 340, 290}, TREE_RESTORE_TARGET);
    state->okButton = ChooseButton(*state, IDC_CHOOSE_OK, RECT{180, 400, 92, 30}, L"OK");
    state->cancelButton = ChooseButton(*state, IDC_CHOOSE_CANCEL, RECT{280, 400, 92, 30}, L"CANCEL");
    state->onOk = PickSelectedRow;
    // PickSelectedRow answers OK even when no row is selected and then leaves the result text
    // empty. An empty string therefore means either a cancel or an OK without a selection.
    if (Wait(*state) == CHOOSE_CANCEL)
        return std::wstring();
    return state->resultText;
}

int OrvelChooseDLG::ChooseBackupDestinations()
{
    OrvelChooseDLG& self = g_ChooseDlg;
    const SettingsDialogScope editing;
    const std::shared_ptr<ChooseState> state = self.Create(400, 500, CHOOSE_KIND_MESSAGE);
    g_User.choosingDestinations = 1;
    RecordKind(*state, CHOOSE_KIND_DESTINATIONS, 400, 500);
    // The whole set, so that CANCEL leaves the next backup the destinations it had.
    self.savedRepositoryText = g_User.repositoryText;
    self.savedRepositories = g_User.repositories;
    self.savedRepositoryKeys = g_User.repositoryKeys;
    self.savedHistoryFolders = g_Environment.historyFolders;
    state->titleLabel =
        ChooseLabel(*state, IDC_CHOOSE_LABEL, RECT{30, 70, 340, 20}, L"Select Backup Destination(s) ", 1, 1, 16);
    state->mainTree = ChooseTree(*state, IDC_CHOOSE_MAIN, RECT{30, 100, 340, 210}, TREE_DESTINATIONS);
    state->firstCaption = ChooseLabel(*state, IDC_CHOOSE_CAPTION1, RECT{30, 325, 292, 15}, L"Repository:", 0, 1, 14);
    // The box starts with the current repository text; from then on DestinationsCommand carries
    // each change back into g_User.
    state->edit = ChooseEdit(*state, IDC_CHOOSE_EDIT, RECT{30, 345, 340, 22}, ToWide(g_User.repositoryText));
    state->okButton = ChooseButton(*state, IDC_CHOOSE_OK, RECT{180, 400, 92, 30}, L"OK");
    state->cancelButton = ChooseButton(*state, IDC_CHOOSE_CANCEL, RECT{280, 400, 92, 30}, L"CANCEL");
    state->kindCommand = DestinationsCommand;
    state->onOk = PickSelectedRow;
    const int32_t result = self.Wait(*state);
    if (result == CHOOSE_CANCEL) {
        // The saved values are put back directly and not through TakeRepositoryText, which would
        // blank the keys and history folders again. UpdateEnv follows once all four are restored,
        // so that what it derives matches the old destinations.
        g_User.repositoryText = self.savedRepositoryText;
        g_User.repositories = self.savedRepositories;
        g_User.repositoryKeys = self.savedRepositoryKeys;
        g_Environment.historyFolders = self.savedHistoryFolders;
        g_User.UpdateEnv();
    }
    RefreshHomeIfAllowed();
    return result;
}
