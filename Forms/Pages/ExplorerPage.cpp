/*
 * Runs the page on which the user steps through the backups: it creates the dialog, lists the
 * backups, loads one and lays out the controls. Showing the page rebuilds g_BackupList and loads
 * its last entry, while Back, Forward and card clicks go through ShowExplorerBackup. Both paths
 * stop if JobBusy says so, then call LoadCurrent, which replaces the process's inventory, and
 * after it ShowLoaded, which hands that inventory to the tree and the list. The state they share
 * is the single object returned by Explorer().
 */
#include "Forms/Pages/ExplorerPage.h"

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XUser.h"
#include "Controls/List/OrvelList.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OwnerControls.h"
#include "Controls/OrvelLabel.h"
#include "Controls/Tree/OrvelTree.h"
#include "Forms/Pages/BackupCards.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellGlobals.h"
#include "SSL/OpenSSL.h"
#include "Base/ShellPort.h"
#include "Util/Jobs/JobLaunch.h"
#include "Class/JobState.h"

#include <windowsx.h>

namespace {

constexpr Argb kWhite = 0xFFF0F0F0;

// Two signs count: an active launch, and the running flags of the process's inventory. The shared
// pointer keeps that inventory alive while its flags are read.
bool JobBusy()
{
    if (JobLaunchActive())
        return true;
    const std::shared_ptr<XInventory> job = HoldInventory();
    return job != nullptr && (job->backupRunning != 0 || job->restoreRunning != 0);
}

// Points the tree and the list at the loaded backup and shows nothing chosen.
void ShowLoaded(HWND page, bool rescan)
{
    ExplorerState& state = Explorer();
    if (OrvelTreeState* tree = TreeRecord(GetDlgItem(page, IDC_EXPLORER_TREE))) {
        tree->inventory = state.inventory;
        // Rows carry plain pointers to folders, so they have to be rebuilt as soon as the tree's
        // inventory changes.
        BuildTreeRows(*tree, rescan);
    }
    const HWND list = GetDlgItem(page, IDC_EXPLORER_LIST);
    if (OrvelListState* record = ListRecord(list)) {
        record->inventory = state.inventory;
        SetListFolder(list, L"", nullptr);
    }
    // The old choice belonged to the previous backup, so the choice, the destination text and the
    // enabled Restore button are all reset together.
    SetRestoreButtonChoice(GetDlgItem(page, IDC_EXPLORER_RESTORE), RestoreChoice::None);
    SetLabelText(GetDlgItem(page, IDC_EXPLORER_DEST), L"", kWhite);
    SetButtonDisabled(GetDlgItem(page, IDC_EXPLORER_RESTORE), 1);
}

// A fresh inventory holding the backup at the current position (empty without one), made the
// process's job state. False when the backup could not be loaded (the inventory stays empty).
bool LoadCurrent()
{
    ExplorerState& state = Explorer();
    // A new object is filled instead of the old one, because the tree and the list still hold the
    // old one until ShowLoaded runs.
    auto fresh = std::make_shared<XInventory>();
    // Having no backup to load counts as success; just a failed FLoadB makes this false.
    bool loaded = true;
    // Positions count from 1: current 3 loads g_BackupList[2], and 0 means there is no backup.
    if (state.current > 0 && state.current <= static_cast<int>(g_BackupList.size()))
        loaded = fresh->FLoadB(g_BackupList[static_cast<size_t>(state.current - 1)].name);
    ReplaceInventory(fresh);
    state.inventory = HoldInventory();
    return loaded;
}

// The user record says the repository holds backups the history folder lacks: a login to the
// current destination lists them and offers their download.
void FetchMissingBackups()
{
    if (g_User.inventoriesMissing == 0)
        return;
    // The connection ends with this function; what remains is the loggedIn flag, which is set here
    // but not cleared when the login fails.
    const OpenSSL connection(false, 0, false, false, false);
    if (connection.client != nullptr && connection.client->LoggedIn())
        g_User.loggedIn = 1;
}

void OnShow(HWND page)
{
    ExplorerState& state = Explorer();
    state.panel.initialised = 1;
    if (JobBusy()) {
        // The job works on the process's inventory: nothing is replaced under it.
        SetButtonDisabled(GetDlgItem(page, IDC_EXPLORER_RESTORE), 1);
        Shell().StatusText(L"A backup or restore is already running.");
        return;
    }
    // Has to come before the list is built, so that inventories arriving in the history folders
    // are found by the scan below.
    FetchMissingBackups();
    BuildBackupList(g_BackupList, g_Environment.historyFolders);
    state.count = static_cast<int>(g_BackupList.size());
    // Names are sorted with the newest last, so the count is also the newest backup's position,
    // and 0 when the list is empty.
    state.current = state.count;
    const bool loaded = LoadCurrent();
    ShowLoaded(page, true);
    SetButtonDisabled(GetDlgItem(page, IDC_EXPLORER_CHANGE), 1);
    InvalidateRect(page, nullptr, FALSE);
    Shell().StatusText(loaded ? L"Right Click - To Exclude Folders and Files." : L"The backup could not be loaded.");
}

void OnCardClick(HWND page, LPARAM lParam)
{
    const ExplorerState& state = Explorer();
    RECT client = {};
    GetClientRect(page, &client);
    // Uses the same CardArea as PaintExplorer, so clicks match the painted strips. The macros keep
    // the sign of the coordinates, which LOWORD and HIWORD would lose.
    const int position =
        CardHitPosition(state.count, state.current, CardArea(client), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    if (position > 0)
        ShowExplorerBackup(position);
}

INT_PTR OnCommand(HWND page, WPARAM wParam, LPARAM lParam)
{
    const ExplorerState& state = Explorer();
    // Restore and Change... act on a real click alone, so other notifications from a held button
    // cannot start them again. Back and Forward do not test it.
    const bool click = HIWORD(wParam) == CN_CLICK;
    switch (LOWORD(wParam)) {
    case IDC_EXPLORER_BACK:
        // Every command steps: held down, the button's repeat walks through the backups.
        if (state.current > 1)
            ShowExplorerBackup(state.current - 1);
        return 0;
    case IDC_EXPLORER_FORWARD:
        if (state.current < state.count)
            ShowExplorerBackup(state.current + 1);
        return 0;
    case IDC_EXPLORER_RESTORE:
        if (click)
            RestoreFromExplorer(page);
        return 0;
    case IDC_EXPLORER_CHANGE:
        if (click)
            ChangeExplorerDestination(page);
        return 0;
    }
    Explorer().panel.initialised = 1;
    return 0;
}

void OnSize(HWND page)
{
    ExplorerState& state = Explorer();
    if (state.panel.initialised == 0)
        return;
    if (state.panel.TakeMainRect(MainClientRect(state.panel)))
        EnumChildWindows(page, LayoutExplorerChild, 0);
}

INT_PTR ExplorerMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    ExplorerState& state = Explorer();
    switch (message) {
    case WM_INITDIALOG:
        // Stored here because CreateDialogParamW has not returned yet, and ShowExplorerBackup and
        // LayoutExplorerChild do nothing without the page's window.
        state.panel.window = page;
        state.panel.initialised = 1;
        return 1;
    case WM_CREATE:
        state.panel.initialised = 1;
        return 0;
    case WM_ERASEBKGND:
        // Claims the erase, since PaintExplorer covers the whole client area itself; a separate
        // erase would flicker.
        return 1;
    case WM_PAINT:
        PaintExplorer(page);
        return 0;
    case WM_SHOWWINDOW:
        // wParam is zero when the page is being hidden. Each showing reads the history folders
        // again and returns to the newest backup.
        if (wParam != 0)
            OnShow(page);
        return 0;
    case WM_SIZE:
        OnSize(page);
        return 0;
    case WM_LBUTTONUP:
        OnCardClick(page, lParam);
        return 0;
    case WM_COMMAND:
        return OnCommand(page, wParam, lParam);
    }
    return 0;
}

void CentreCaption(HWND button)
{
    if (OrvelButtonState* record = ButtonRecord(button)) {
        record->alignment = 1;
        record->lineAlignment = 1;
        InvalidateRect(button, nullptr, FALSE);
    }
}

} // namespace

ExplorerState& Explorer()
{
    static ExplorerState state;
    return state;
}

// All refusals come before the first change, so false leaves the shown backup as it was. True
// means the position was taken, not that the backup loaded: after a failed load the page shows an
// empty inventory at the new position.
bool ShowExplorerBackup(int position)
{
    ExplorerState& state = Explorer();
    const HWND page = state.panel.window;
    if (page == nullptr || position < 1 || position > state.count)
        return false;
    if (JobBusy()) {
        Shell().StatusText(L"A backup or restore is already running.");
        return false;
    }
    state.current = position;
    // Loading runs on the user-interface thread, and no message that would set the cursor is
    // handled until it is done.
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    const bool loaded = LoadCurrent();
    ShowLoaded(page, false);
    InvalidateRect(page, nullptr, FALSE);
    // A move of the pointer to where it is brings the normal cursor back.
    POINT pointer = {};
    if (GetCursorPos(&pointer))
        SetCursorPos(pointer.x, pointer.y);
    Shell().StatusText(loaded ? L"Inventory Loaded..." : L"The backup could not be loaded.");
    return true;
}

BOOL CALLBACK LayoutExplorerChild(HWND child, LPARAM)
{
    ExplorerState& state = Explorer();
    const HWND page = state.panel.window;
    // EnumChildWindows also visits windows inside the controls; those are left to their own
    // parents.
    if (page == nullptr || GetParent(child) != page)
        return TRUE;
    RECT place = {}, pageRect = {};
    GetWindowRect(child, &place);
    GetWindowRect(page, &pageRect);
    const int id = GetDlgCtrlID(child);
    const POINT offset = state.panel.OffsetOf(id, POINT{place.left - pageRect.left, place.top - pageRect.top});
    const int pageWidth = pageRect.right - pageRect.left;
    const int childLeft = pageRect.left + offset.x;
    const int childTop = pageRect.top + offset.y;
    int x = offset.x;
    int width = place.right - place.left;
    // Controls without a height of their own reach to 25 pixels above the page's bottom: on a page
    // 540 high, a child at offset 100 gets 540 - 100 - 25 = 415.
    int height = pageRect.bottom - childTop - 25;
    switch (id) {
    case IDC_EXPLORER_BACK:
    case IDC_EXPLORER_FORWARD:
        // Keeps the button at the right edge: on a page 700 wide it starts at 620 and ends 20
        // pixels short of the edge.
        x = pageWidth - 80;
        width = 60;
        height = 20;
        break;
    case IDC_EXPLORER_RESTORE:
        width = 60;
        height = 40;
        break;
    case IDC_EXPLORER_LIST:
        width = pageRect.right - childLeft - 28;
        break;
    case IDC_EXPLORER_DEST:
        width = pageRect.right - childLeft - 100;
        height = 19;
        break;
    case IDC_EXPLORER_CHANGE:
        // At a page width of 700 this gives 599, and the button ends at 671.
        x = pageWidth - 101;
        width = 72;
        height = 20;
        break;
    case IDC_EXPLORER_OPTIONS:
        height = 25;
        break;
    default:
        break;
    }
    // In a very small window the differences above turn negative, so they are cut to zero. Offsets
    // were measured from the page's window corner but are used as client coordinates, which agree
    // as long as the page has no border.
    MoveWindow(child, x, offset.y, width > 0 ? width : 0, height > 0 ? height : 0, TRUE);
    return TRUE;
}

INT_PTR CALLBACK BackupExplorerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"BackupExplorerProc"), window,
                          [&] { return ExplorerMessage(window, message, wParam, lParam); });
}

HWND CreateExplorerWindow(HWND parent)
{
    ExplorerState& state = Explorer();
    // Comes before the dialog is made, because creation already sends messages to
    // BackupExplorerProc, which uses the panel.
    state.panel.Prepare(parent, &g_SharedDrawingContext);
    const HWND page =
        CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_EXPLORER), parent, BackupExplorerProc, 0);
    state.panel.window = page;
    // Clears whatever rectangles were recorded during creation, before MoveWindow below sizes the
    // page.
    state.panel.currentRect = RECT{};
    state.panel.initialRect = RECT{};
    g_Pages.explorer = page;
    if (page == nullptr)
        return nullptr;
    for (const int id : {IDC_EXPLORER_BACK, IDC_EXPLORER_FORWARD, IDC_EXPLORER_RESTORE, IDC_EXPLORER_CHANGE,
                         IDC_EXPLORER_OPTIONS})
        CentreCaption(GetDlgItem(page, id));
    if (OrvelLabelState* label = LabelRecord(GetDlgItem(page, IDC_EXPLORER_DEST))) {
        label->alignment = 0;
        label->lineAlignment = 1;
        label->fontSize = 12;
    }
    SetButtonDisabled(GetDlgItem(page, IDC_EXPLORER_RESTORE), 1);
    // Options... has no action.
    ShowWindow(GetDlgItem(page, IDC_EXPLORER_OPTIONS), SW_HIDE);
    MoveWindow(page, 0, 135, 700, 540, TRUE);
    return page;
}

void ForgetExplorerPlaces()
{
    // Swapping with an empty temporary releases the map's memory at once, whereas clear() need not
    // be the end of the static object's own storage.
    std::map<int32_t, POINT>().swap(Explorer().panel.controlOffsets);
}
