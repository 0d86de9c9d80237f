// The restore explorer's Restore and Change... buttons: the restore the Restore button's caption
// names, of the loaded backup, into the destination label's folder.
#include "Forms/Pages/ExplorerPage.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "Controls/List/OrvelList.h"
#include "Controls/OrvelButton.h"
#include "Controls/OwnerControls.h"
#include "Controls/OrvelLabel.h"
#include "Controls/Tree/OrvelTree.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/RestoreTargets.h"
#include "Base/DialogPort.h"
#include "Base/ShellPort.h"
#include "Util/ComputerRestore/ComputerRestore.h"
#include "Util/Jobs/JobLaunch.h"
#include "Class/JobState.h"
#include "Util/Restore/RestoreJob.h"
#include "Util/Restore/RestoreLaunch.h"

#include <memory>
#include <vector>

namespace {

constexpr Argb kWhite = 0xFFF0F0F0;

const wchar_t kPrivateKeyMessage[] = L"This Backup Inventory was created with Private Key Encryption.\n\nPlease set the "
                                     L"correct private key in Options Advanced to Restore.";
const wchar_t kJobRuns[] = L"A backup or restore is already running.";

std::wstring DestinationText(HWND page)
{
    return LabelStateOf(GetDlgItem(page, IDC_EXPLORER_DEST)).text;
}

// A launcher that refused: why, as the status line says it.
void ReportNotStarted()
{
    // The launch state is asked again after the refusal, so the reason given is the one that holds
    // at this moment.
    Shell().StatusText(JobLaunchActive() ? L"The restore could not be started. A backup or restore is already running."
                                         : L"The restore could not be started.");
}

// The restore kinds are flags of the job state that outlive a restore: each restore sets its own.
void SetRestoreKind(XInventory& inventory, bool computer, bool drive)
{
    // Files and folders clear both flags, a drive sets the second and a computer restore the
    // first. Without this a file restore after a computer restore would still carry the computer
    // flag.
    inventory.restoreFlags[kComputerRestoreFlag] = computer ? 1 : 0;
    inventory.restoreFlags[kDriveRestoreFlag] = drive ? 1 : 0;
}

// Null when the tree has no record, nothing is selected, or the selected row lies beyond the
// present rows. The pointer refers into the loaded backup, so it is good only while that inventory
// is held.
XDir* ChosenFolder(HWND page)
{
    const OrvelTreeState* tree = TreeRecord(GetDlgItem(page, IDC_EXPLORER_TREE));
    if (tree == nullptr || tree->selectedRow < 0 || tree->selectedRow >= static_cast<int>(tree->rows.size()))
        return nullptr;
    return tree->rows[static_cast<size_t>(tree->selectedRow)].node;
}

void RestoreFiles(HWND page, const std::wstring& destination, XInventory& inventory)
{
    const OrvelListState* list = ListRecord(GetDlgItem(page, IDC_EXPLORER_LIST));
    auto files = std::make_unique<std::vector<XFile*>>();
    // Without a list or a folder the vector stays empty and is still passed on; the launcher
    // decides what to do with it.
    if (list != nullptr && list->folderNode != nullptr) {
        for (const ListRow& row : list->rows) {
            if ((row.flags & ROW_CHECKED) == 0)
                continue;
            // A row carries the file's name, not the file, so each checked row is looked up in the
            // folder's chain. A name that is not found is left out without a message.
            if (XFile* file = FindXFile(list->folderNode->firstFile, row.text.c_str()))
                files->push_back(file);
        }
    }
    // Set before the launch, since the job may begin as soon as the launcher is called.
    SetRestoreKind(inventory, false, false);
    if (!LaunchRestoreFiles(std::move(files), destination))
        ReportNotStarted();
}

void RestoreFolder(HWND page, const std::wstring& text, XInventory& inventory)
{
    XDir* folder = ChosenFolder(page);
    if (folder == nullptr) {
        Shell().StatusText(L"You must select a Drive, Folder, File, or Files to be restored.");
        return;
    }
    const std::wstring name = folder->name != nullptr ? XWString(folder->name) : std::wstring();
    XLOG(LogLevelDetail, L"BackupExplorerProc", L"Restore Folder: %s\r\n", text.c_str());
    XLOG(LogLevelDetail, L"BackupExplorerProc", L"Restore Folder Name: %s\r\n", name.c_str());
    std::wstring target, refusal;
    // A refusal can come from the destination text or from joining the folder to it. Checking the
    // text alone tells them apart: if it passes, the folder is the cause and a message box says
    // so; if not, the status line does.
    if (!RestoreFolderTarget(text, folder->name, target, refusal)) {
        if (RestoreDestination(text, target, refusal))
            ShowChooseMessage(refusal);
        else
            Shell().StatusText(refusal.c_str());
        return;
    }
    // The label shows where the folder goes; the job makes the folder.
    SetLabelText(GetDlgItem(page, IDC_EXPLORER_DEST), target.c_str(), kWhite);
    SetRestoreKind(inventory, false, false);
    if (!LaunchRestoreDir(folder, target))
        ReportNotStarted();
}

void RestoreDrive(HWND page, const std::wstring& destination, XInventory& inventory)
{
    XDir* root = ChosenFolder(page);
    // A volume's row holds the volume's root directory; the job takes the volume itself.
    XDrive* drive = root != nullptr && root->isRoot != 0 ? static_cast<XDrive*>(root->parent) : nullptr;
    if (drive == nullptr) {
        Shell().StatusText(L"You must select a Drive, Folder, File, or Files to be restored.");
        return;
    }
    SetRestoreKind(inventory, false, true);
    if (!LaunchRestoreDir(drive, destination))
        ReportNotStarted();
}

// The loaded backup as the process's job state; null (and said) while a job has it.
std::shared_ptr<XInventory> LoadedJobState()
{
    const std::shared_ptr<XInventory>& loaded = Explorer().inventory;
    // A launch in progress is tested before the running flags further down, so neither stage of
    // another job lets its inventory be replaced.
    if (JobLaunchActive() || loaded == nullptr) {
        Shell().StatusText(JobLaunchActive() ? kJobRuns : L"The backup could not be loaded.");
        return nullptr;
    }
    const std::shared_ptr<XInventory> current = HoldInventory();
    if (current != nullptr && (current->backupRunning != 0 || current->restoreRunning != 0)) {
        Shell().StatusText(kJobRuns);
        return nullptr;
    }
    // A backup since the page showed made its own state the process's: the restore works on the
    // backup the tree shows.
    if (current.get() != loaded.get())
        ReplaceInventory(loaded);
    return loaded;
}

} // namespace

bool CheckPrivateKeyMatch()
{
    const std::shared_ptr<XInventory>& loaded = Explorer().inventory;
    return PrivateKeyMatches(loaded != nullptr ? loaded->phraseDigest : std::string(), g_User.phraseMd5Hex);
}

// Checks run from the key to the choice to the job state, and no restore flag is touched until
// they have passed. A computer restore then starts at once, a folder works out its own target, and
// files and drives share the destination check.
void RestoreFromExplorer(HWND page)
{
    const RestoreChoice choice = RestoreButtonChoice(GetDlgItem(page, IDC_EXPLORER_RESTORE));
    if (!CheckPrivateKeyMatch()) {
        ShowChooseMessage(kPrivateKeyMessage);
        return;
    }
    const bool computer = choice == RestoreChoice::Computer;
    const bool files = choice == RestoreChoice::File || choice == RestoreChoice::Files;
    const bool folder = choice == RestoreChoice::Folder;
    if (choice == RestoreChoice::None) {
        Shell().StatusText(L"You must select a Drive, Folder, File, or Files to be restored.");
        return;
    }
    // This copy keeps the backup alive to the end of the function, whatever happens to the page's
    // own reference.
    const std::shared_ptr<XInventory> inventory = LoadedJobState();
    if (inventory == nullptr)
        return;
    // Handled before the label is read, because DoRestore takes no destination.
    if (computer) {
        SetRestoreKind(*inventory, true, false);
        DoRestore(*inventory);
        return;
    }
    const std::wstring text = DestinationText(page);
    // RestoreFolder gets the raw label text, since it joins the folder to it and reports refusals
    // in its own way.
    if (folder) {
        RestoreFolder(page, text, *inventory);
        return;
    }
    std::wstring destination, refusal;
    if (!RestoreDestination(text, destination, refusal)) {
        Shell().StatusText(refusal.c_str());
        return;
    }
    // None, Computer and Folder have returned by now, so whatever is not a file choice is treated
    // as a drive.
    if (files)
        RestoreFiles(page, destination, *inventory);
    else
        RestoreDrive(page, destination, *inventory);
}

void ChangeExplorerDestination(HWND page)
{
    const std::wstring chosen = g_ChooseDlg.ChooseRestoreDestination();
    // An empty answer keeps the destination already shown. The label is where the choice is
    // stored: RestoreFromExplorer reads its text back.
    if (!chosen.empty())
        SetLabelText(GetDlgItem(page, IDC_EXPLORER_DEST), chosen.c_str(), kWhite);
}
