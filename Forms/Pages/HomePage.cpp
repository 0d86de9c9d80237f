/*
 * Builds and drives a dialog page that flips between a detailed and a simple view.
 * CreateHomeWindow makes the dialog and resets the view flags; the detailed controls are made
 * later, on the first ShowHomeDetail(true), and from then on are only shown or hidden.
 * WM_SHOWWINDOW and the status orb lead to ShowHomeDetail, while the line buttons open dialogs
 * that are followed by a refresh. Outside the recovery environment the live texts come from that
 * refresh, so most captions given at creation are placeholders.
 */
#include "Forms/Pages/HomePage.h"

#include "Class/XEnvironment.h"
#include "Class/XUser.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelOrb.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Dialogs/RefreshHome.h"
#include "Forms/Pages/HomeDestinations.h"
#include "Forms/Pages/OrvelPanel.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"

namespace {

constexpr Argb kWhite = 0xFFF0F0F0;
constexpr Argb kGreen = 0xFF00F000, kGreenHover = 0xFF00FF00;
constexpr Argb kFace = 0xFF191919;
constexpr uint32_t kFaceText = 0xFF5A5A5A;
constexpr Argb kIconOrb = 0xFF5A5A5A, kIconOrbHover = 0xFF828282;

// The same wording as in HomeComposer.cpp. Both copies are written to the same labels, so changing
// one alone would make the text depend on which was written last.
const wchar_t kRecoveryHeading[] = L"\nOrvel Recovery Environment.\n\n";
const wchar_t kRecoveryText[] = L"The Orvel Backup Recovery Environment uses the Microsoft \nWindows Preinstallation "
                                L"environment.\n\nPlease Note: Drive Mappings can be different.\nYour C: drive may be "
                                L"mapped to D: or another drive letter.";

// The page's record and views. Made once; user-interface thread only.
OrvelPanel g_HomePanel;
// detailed holds the view last asked for, created whether the detailed controls were made for the
// current window. In the recovery environment created stands for two labels only.
struct HomeViews {
    uint8_t detailed = 0;
    uint8_t created = 0;
} g_Views;

constexpr int kDetailLines[] = {IDC_HOME_LASTBACKUP, IDC_HOME_DRIVES_TEXT, IDC_HOME_DRIVES,        IDC_HOME_DEST_TEXT,
                                IDC_HOME_DEST,       IDC_HOME_SCHEDULE_TEXT, IDC_HOME_SCHEDULE};
constexpr int kIconOrbs[] = {IDC_HOME_ICON_DRIVES, IDC_HOME_ICON_DEST, IDC_HOME_ICON_SCHEDULE};

// A control that does not exist is skipped. The callers depend on this: an icon orb is not made
// when its icon is missing, and the recovery view makes just two labels of the set.
void ShowItems(HWND page, const int* ids, size_t count, bool shown)
{
    for (size_t i = 0; i < count; ++i)
        if (const HWND item = GetDlgItem(page, ids[i]))
            ShowWindow(item, shown ? SW_SHOW : SW_HIDE);
}
template <size_t N>
void ShowItems(HWND page, const int (&ids)[N], bool shown)
{
    ShowItems(page, ids, N, shown);
}
void ShowItem(HWND page, int id, bool shown)
{
    ShowItems(page, &id, 1, shown);
}

HWND DetailLabel(HWND page, int id, RECT place, const wchar_t* text)
{
    return CreateOrvelLabel(page, id, place, text, kWhite, kWhite, 0, 0, 14, g_SharedDrawingContext, LABEL_PLAIN);
}

HWND DetailButton(HWND page, int id, RECT place, const wchar_t* caption)
{
    const HWND button = CreateOrvelButton(page, id, place, caption, kFace, kFaceText, g_SharedDrawingContext);
    SetButtonAlign(button, 0);
    return button;
}

// An orb beside a section, showing the icon the start-up loaded; none where the icon is missing.
void IconOrb(HWND page, int id, RECT place, HICON icon)
{
    if (icon == nullptr)
        return;
    const HWND orb = CreateOrvelOrb(page, id, place, L"D", kIconOrb, kIconOrbHover, L"", g_SharedDrawingContext);
    // The icon is put into the record after the orb was made, so the orb is invalidated to be
    // drawn again with it.
    if (OrvelOrbState* record = OrbRecord(orb)) {
        record->icon = icon;
        InvalidateRect(orb, nullptr, FALSE);
    }
}

void CreateDetail(HWND page)
{
    // These rectangles hold left, top, width and height, not four edges: here 60 is the top and 40
    // the height, which could not be a bottom edge.
    DetailLabel(page, IDC_HOME_LASTBACKUP, RECT{130, 60, 440, 40}, L"");
    DetailLabel(page, IDC_HOME_DRIVES_TEXT, RECT{130, 110, 440, 20},
                L"Orvel Backup is currently configured to backup your:");
    DetailButton(page, IDC_HOME_DRIVES, RECT{130, 130, 440, 25}, L"Drives (C:) (click to change)");
    DetailLabel(page, IDC_HOME_DEST_TEXT, RECT{130, 165, 440, 20}, L"Orvel Backup is currently backing up to:");
    DetailButton(page, IDC_HOME_DEST, RECT{130, 185, 440, 25}, FormatDestinationLine().c_str());
    DetailLabel(page, IDC_HOME_SCHEDULE_TEXT, RECT{130, 220, 440, 20},
                L"Orvel Backup is currently scheduled to backup daily at");
    DetailButton(page, IDC_HOME_SCHEDULE, RECT{130, 240, 440, 25}, L"  12:00 AM Local time (Click Here To Change)");
    IconOrb(page, IDC_HOME_ICON_DRIVES, RECT{82, 115, 48, 48}, g_SharedIcons.driveLarge);
    IconOrb(page, IDC_HOME_ICON_DEST, RECT{82, 170, 48, 48}, g_SharedIcons.networkLarge);
    IconOrb(page, IDC_HOME_ICON_SCHEDULE, RECT{82, 225, 48, 48}, g_SharedIcons.migrationLarge);
}

void ShowRecoveryDetail(HWND page)
{
    ShowItem(page, IDC_HOME_SUMMARY, false);
    if (!g_Views.created) {
        g_Views.created = 1;
        DetailLabel(page, IDC_HOME_LASTBACKUP, RECT{130, 60, 440, 40}, L"");
        DetailLabel(page, IDC_HOME_DRIVES_TEXT, RECT{130, 110, 440, 60}, L"");
    }
    RefreshHomeIfAllowed();
    InvalidateRect(page, nullptr, TRUE);
    // RefreshHomeIfAllowed may decide not to refresh, so the fixed texts are also written here and
    // the view does not depend on it.
    SetLabelText(GetDlgItem(page, IDC_HOME_LASTBACKUP), kRecoveryHeading, kWhite);
    SetOrbCaption(GetDlgItem(page, IDC_HOME_STATUS), kGreen, kGreenHover, L"!");
    SetLabelText(GetDlgItem(page, IDC_HOME_DRIVES_TEXT), kRecoveryText, kWhite);
    ShowItem(page, IDC_HOME_LASTBACKUP, true);
    ShowItem(page, IDC_HOME_DRIVES_TEXT, true);
    // Controls not made in this environment are skipped by ShowItem. The account line is hidden
    // here and not by ShowRecoveryView.
    for (const int id : {IDC_HOME_DRIVES, IDC_HOME_DEST_TEXT, IDC_HOME_DEST, IDC_HOME_SCHEDULE_TEXT, IDC_HOME_SCHEDULE,
                         IDC_HOME_SUMMARY, IDC_HOME_ACCOUNT})
        ShowItem(page, id, false);
    ShowItems(page, kIconOrbs, false);
}

INT_PTR OnCommand(HWND page, WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    // A held line button repeats its command: only the release opens its dialog.
    const bool click = HIWORD(wParam) == CN_CLICK;
    switch (id) {
    case IDC_HOME_DRIVES:
        if (click) {
            g_ChooseDlg.ChooseBackupDrives();
            RefreshHomeIfAllowed();
        }
        return 0;
    case IDC_HOME_DEST:
        // No refresh is needed here: ChooseHomeDestinations asks for it itself once the
        // destinations have changed.
        if (click)
            ChooseHomeDestinations();
        return 0;
    case IDC_HOME_SCHEDULE:
        if (click) {
            g_ChooseDlg.ChooseSchedule();
            RefreshHomeIfAllowed();
        }
        return 0;
    case IDC_HOME_STATUS:
        ShowHomeDetail(!g_Views.detailed);
        return 0;
    }
    return DefWindowProcW(page, WM_COMMAND, wParam, lParam);
}

// Shown or hidden alike: every showing returns to the detailed view.
void OnShow()
{
    g_HomePanel.initialised = 1;
    RefreshHomeIfAllowed();
    ShowHomeDetail(true);
}

void OnSize()
{
    // The children keep their places: only the rectangles are remembered.
    if (g_HomePanel.initialised != 0)
        g_HomePanel.TakeMainRect(MainClientRect(g_HomePanel));
}

INT_PTR HomeMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        g_Views.detailed = 0;
        g_HomePanel.initialised = 1;
        return 0;
    case WM_INITDIALOG:
        // Stored here already, since messages can reach the page before CreateDialogParamW returns
        // the handle to CreateHomeWindow.
        g_HomePanel.window = page;
        g_HomePanel.initialised = 1;
        return 1;
    // Reports the background as erased, because WM_PAINT draws it; erasing first would add a
    // flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        PaintPageBackground(g_HomePanel, page);
        return 0;
    case WM_SHOWWINDOW:
        OnShow();
        return 0;
    case WM_SIZE:
        OnSize();
        return 0;
    case WM_COMMAND:
        return OnCommand(page, wParam, lParam);
    }
    return 0;
}

} // namespace

bool HomeShowsDetail()
{
    return g_Views.detailed != 0;
}

void ShowHomeDetail(bool detailed)
{
    const HWND page = g_HomePanel.window;
    // Recorded even when there is no window, so HomeShowsDetail answers by the last request.
    g_Views.detailed = detailed ? 1 : 0;
    if (page == nullptr)
        return;
    if (!detailed) {
        ShowItems(page, kDetailLines, false);
        ShowItem(page, IDC_HOME_SUMMARY, true);
        ShowItems(page, kIconOrbs, true);
        return;
    }
    if (g_Environment.peMode != 0) {
        ShowRecoveryDetail(page);
        return;
    }
    if (!g_Views.created) {
        ShowItem(page, IDC_HOME_SUMMARY, false);
        // The first detailed showing makes the controls once; making them again would leave two
        // controls with one id, of which GetDlgItem finds only one. The refresh after it replaces
        // the placeholder texts, and it depends on detailed having been set above, as the page is
        // refreshed only in that view.
        g_Views.created = 1;
        CreateDetail(page);
        RefreshHomeIfAllowed();
        InvalidateRect(page, nullptr, TRUE);
        return;
    }
    ShowItems(page, kDetailLines, true);
    ShowItem(page, IDC_HOME_SUMMARY, false);
    ShowItems(page, kIconOrbs, false);
}

INT_PTR CALLBACK HomeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"HomeProc"), window,
                          [&] { return HomeMessage(window, message, wParam, lParam); });
}

HWND CreateHomeWindow(HWND parent)
{
    g_HomePanel.Prepare(parent, &g_SharedDrawingContext);
    // A new window has no detailed controls yet; a created flag kept from an earlier window would
    // make ShowHomeDetail skip CreateDetail. The reset comes before the dialog is made because its
    // messages already run during creation.
    g_Views = HomeViews{};
    const HWND page = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_HOME), parent, HomeProc, 0);
    g_HomePanel.window = page;
    g_HomePanel.currentRect = RECT{};
    g_HomePanel.initialRect = RECT{};
    // Stored even when null: the refresh finds its controls through g_Pages.home and takes null as
    // no page.
    g_Pages.home = page;
    if (page == nullptr)
        return nullptr;
    const struct {
        int id;
        int fontSize;
    } labels[] = {{IDC_HOME_TITLE, 20}, {IDC_HOME_SUMMARY, 14}, {IDC_HOME_ACCOUNT, 12}};
    for (const auto& label : labels) {
        // These labels exist as soon as the dialog does and do not pass through DetailLabel, so
        // their alignment and font size are set in their records.
        if (OrvelLabelState* record = LabelRecord(GetDlgItem(page, label.id))) {
            record->alignment = 0;
            record->lineAlignment = 0;
            record->fontSize = label.fontSize;
        }
    }
    SetLabelText(GetDlgItem(page, IDC_HOME_TITLE), L"Orvel Home", kWhite);
    SetLabelText(GetDlgItem(page, IDC_HOME_SUMMARY), L"Windows Support", kWhite);
    const HWND orb = GetDlgItem(page, IDC_HOME_STATUS);
    SetOrbCaption(orb, kGreen, kGreenHover, L"!");
    MoveWindow(page, 0, 135, 700, 540, TRUE);
    return page;
}
