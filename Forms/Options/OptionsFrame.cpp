/*
 * Runs the Options page: it creates the frame and its panels, switches between them on navigation
 * clicks and lays them out when the frame is resized. CreateOptionsWindow fills g_OptionsFrame,
 * which FrameMessage then uses for each message. A click goes through NavigationTarget to a panel
 * index and help slot, and OnNavigationClick hides the other panels and shows the chosen one. The
 * frame window must exist before the panels, and the panels before the final move, whose size
 * change places them.
 */
#include "Forms/Options/OptionsFrame.h"

#include "Class/XLog.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Forms/Options/OptionPanelCommon.h"
#include "Forms/Options/OptionPanels.h"
#include "Forms/Options/OptionTemplateIds.h"
#include "Forms/Shell/HelpTexts.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Pages/Pages.h"

namespace {

struct NavigationEntry {
    int controlId;
    int panel;
    int helpSlot;
};

// Ties each button to its panel and help text, and drives both clicks and styling: a button left
// out would stay unstyled and pick nothing. The panel value indexes OptionsFrame::panels directly,
// so it must stay below kOptionPanelCount.
constexpr NavigationEntry kNavigation[] = {
    {IDC_NAV_GENERAL, kPanelGeneral, kHelpGeneral},
    {IDC_NAV_BACKUP, kPanelBackup, kHelpBackup},
    {IDC_NAV_SCHEDULE, kPanelSchedule, kHelpSchedule},
    {IDC_NAV_ADVANCED, kPanelAdvanced, kHelpAdvanced},
    {IDC_NAV_RESTORE, kPanelRestore, kHelpRestore},
    {IDC_NAV_EXCLUSIONS, kPanelExclusions, kHelpExclusions},
    {IDC_NAV_CHANGE_LOGIN, kPanelChangeLogin, kHelpChangeLogin},
    {IDC_NAV_CHANGE_PASSWORD, kPanelChangePassword, kHelpChangePassword},
};

bool RectsEqual(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Clears the look of the selected button but leaves selectedNavigationId as it is; -1 means none
// was picked yet. Calling it again for the same button is harmless.
void Unhighlight(OptionsFrame& frame)
{
    if (frame.page.selectedNavigationId != -1)
        SetButtonSelected(GetDlgItem(frame.page.window, frame.page.selectedNavigationId), 0);
}

void HideAllPanels(OptionsFrame& frame)
{
    for (OrvelPanel& panel : frame.panels)
        if (panel.window != nullptr)
            ShowWindow(panel.window, SW_HIDE);
}

// Lays out the page after a size change. Buttons are moved according to the main window's client
// rectangle, panels according to the frame's own client size in lParam.
void OnFrameSize(OptionsFrame& frame, LPARAM lParam)
{
    if (frame.page.initialised == 0)
        return;
    RECT main = {};
    GetClientRect(frame.page.parent, &main);
    const RECT none = {};
    // An all-zero currentRect means nothing was measured yet, so the first size only records the
    // rectangle; buttons move once a later size brings a different one.
    if (!RectsEqual(frame.page.currentRect, none) && !RectsEqual(frame.page.currentRect, main))
        EnumChildWindows(frame.page.window, LayoutOptionsNavButton, reinterpret_cast<LPARAM>(&main));
    if (RectsEqual(frame.page.initialRect, none))
        frame.page.initialRect = main;
    frame.page.currentRect = main;
    const int w = LOWORD(lParam);
    const int h = HIWORD(lParam);
    for (int i = 0; i < kOptionPanelCount; ++i) {
        const PanelPlace place = OptionPanelPlace(i, w, h);
        if (frame.panels[i].window != nullptr)
            MoveWindow(frame.panels[i].window, place.x, place.y, place.width, place.height, TRUE);
    }
}

// Any WM_SHOWWINDOW marks the frame initialised, but only a showing one (wParam 1) resets the
// page.
void OnFrameShow(OptionsFrame& frame, WPARAM wParam, LPARAM lParam)
{
    frame.page.initialised = 1;
    if (wParam != 1)
        return;
    // The page comes back with its panel area empty until the user picks a panel again.
    Unhighlight(frame);
    HideAllPanels(frame);
    // currentPanel outlives the hiding above, so the panel last picked can reload its data
    // although it is not visible.
    if (frame.currentPanel != nullptr)
        SendMessageW(frame.currentPanel, WM_RELOAD_PANEL, 1, lParam);
}

void OnNavigationClick(OptionsFrame& frame, int controlId, int panel, int helpSlot)
{
    // Must come before selectedNavigationId is overwritten, or the old button would stay
    // highlighted beside the new one.
    Unhighlight(frame);
    SetButtonSelected(GetDlgItem(frame.page.window, controlId), 1);
    frame.page.selectedNavigationId = controlId;
    // The others are hidden before the chosen panel is shown, so two panels never overlap on
    // screen.
    for (int i = 0; i < kOptionPanelCount; ++i)
        if (i != panel && frame.panels[i].window != nullptr)
            ShowWindow(frame.panels[i].window, SW_HIDE);
    ShowWindow(frame.panels[panel].window, SW_SHOW);
    // Null when the panel could not be made; OnFrameShow then sends no reload.
    frame.currentPanel = frame.panels[panel].window;
    ShowContextHelp(PageHelpText(helpSlot));
}

INT_PTR OnFrameCommand(OptionsFrame& frame, HWND window, WPARAM wParam, LPARAM lParam)
{
    int panel = 0;
    int helpSlot = 0;
    // Commands from controls outside the navigation table get the default handling.
    if (!NavigationTarget(LOWORD(wParam), panel, helpSlot))
        return DefWindowProcW(window, WM_COMMAND, wParam, lParam);
    // A held navigation button repeats; only its release picks the panel.
    if (HIWORD(wParam) == CN_CLICK)
        OnNavigationClick(frame, LOWORD(wParam), panel, helpSlot);
    return 0;
}

INT_PTR FrameMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    OptionsFrame& frame = g_OptionsFrame;
    switch (message) {
    case WM_INITDIALOG:
        // Stored here because messages can arrive before CreateDialogParamW returns the handle,
        // and the size and show handlers need it.
        frame.page.window = window;
        frame.page.initialised = 1;
        return 1;
    case WM_PAINT:
        PaintPanelBackground(frame.page, window);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_SIZE:
        OnFrameSize(frame, lParam);
        return 0;
    case WM_SHOWWINDOW:
        OnFrameShow(frame, wParam, lParam);
        return 0;
    case WM_COMMAND:
        return OnFrameCommand(frame, window, wParam, lParam);
    default:
        return 0;
    }
}

void StyleFrame(HWND frame)
{
    if (OrvelLabelState* title = LabelRecord(GetDlgItem(frame, IDC_OPTIONS_TITLE))) {
        title->alignment = 1;
        title->lineAlignment = 1;
        title->fontSize = 24;
    }
    SetLabelText(GetDlgItem(frame, IDC_OPTIONS_TITLE), L"Orvel Options", 0xFFF0F0F0);
    for (const NavigationEntry& entry : kNavigation) {
        if (OrvelButtonState* button = ButtonRecord(GetDlgItem(frame, entry.controlId))) {
            button->alignment = 0;
            button->lineAlignment = 1;
            // Writing the fields alone does not repaint the button.
            InvalidateRect(button->window, nullptr, FALSE);
        }
    }
}

// Results are not checked here: a panel that fails leaves a null window in its record, which the
// hide and size loops skip. The creators get the address of the shared context, so painting reads
// its value at that moment.
void CreatePanels(OptionsFrame& frame, HINSTANCE instance)
{
    HDC* const context = &g_SharedDrawingContext;
    const HWND window = frame.page.window;
    CreateGeneralPanel(frame.panels[kPanelGeneral], instance, window, context);
    CreateBackupPanel(frame.panels[kPanelBackup], instance, window, context);
    CreateSchedulePanel(frame.panels[kPanelSchedule], instance, window, context);
    CreateAdvancedPanel(frame.panels[kPanelAdvanced], instance, window, context);
    CreateRestorePanel(frame.panels[kPanelRestore], instance, window, context);
    CreateExclusionsPanel(frame.panels[kPanelExclusions], instance, window, context);
    CreateChangeLoginPanel(frame.panels[kPanelChangeLogin], instance, window, context);
    CreateChangePasswordPanel(frame.panels[kPanelChangePassword], instance, window, context);
}

} // namespace

// Looks the control id up in kNavigation; for an unknown id both outputs stay untouched.
bool NavigationTarget(int controlId, int& panel, int& helpSlot)
{
    for (const NavigationEntry& entry : kNavigation) {
        if (entry.controlId == controlId) {
            panel = entry.panel;
            helpSlot = entry.helpSlot;
            return true;
        }
    }
    return false;
}

// The top left corner is the same for all panels; only the size depends on the index. For a 700 x
// 540 client, Backup gets 683 x 520, Exclusions 683 x 470, Change Password 400 x 470 and the
// others 600 x 470.
PanelPlace OptionPanelPlace(int panel, int w, int h)
{
    switch (panel) {
    case kPanelChangePassword:
        return {185, 35, w - 300, h - 70};
    case kPanelBackup:
        return {185, 35, w - 17, h - 20};
    case kPanelExclusions:
        return {185, 35, w - 17, h - 70};
    default:
        return {185, 35, w - 100, h - 70};
    }
}

// Puts a navigation button at x = 50, keeping its height, width and vertical position. Returns
// TRUE in every case, since FALSE would end the enumeration.
BOOL CALLBACK LayoutOptionsNavButton(HWND child, LPARAM rectangle)
{
    (void)rectangle;
    const int id = GetDlgCtrlID(child);
    // EnumChildWindows also visits the controls inside the panels, so the id range picks out the
    // navigation buttons; the title, 11001, falls just below it.
    if (id < IDC_NAV_GENERAL || id > IDC_NAV_CHANGE_PASSWORD)
        return TRUE;
    RECT place = {};
    GetWindowRect(child, &place);
    // GetWindowRect gives screen coordinates, while MoveWindow expects a child's position relative
    // to its parent.
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&place), 2);
    MoveWindow(child, 50, place.top, place.right - place.left, place.bottom - place.top, TRUE);
    return TRUE;
}

INT_PTR CALLBACK OptionsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"OptionsProc"), window, message, wParam, lParam,
                          [&] { return FrameMessage(window, message, wParam, lParam); });
}

HWND CreateOptionsWindow(HWND parent)
{
    OptionsFrame& frame = g_OptionsFrame;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    frame.page.selectedNavigationId = -1;
    frame.page.drawingContext = &g_SharedDrawingContext;
    frame.page.parent = parent;
    frame.page.initialised = 0;
    frame.currentPanel = nullptr;
    frame.page.window = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_OPTIONS), parent, OptionsProc, 0);
    // Stored before the null check, so a failed creation leaves null in the slot as well.
    g_Pages.options = frame.page.window;
    if (frame.page.window == nullptr) {
        XLOG(LogLevelError, L"CreateOptionsWindow", L"The Options page could not be made, Error %lu\n",
             GetLastError());
        return nullptr;
    }
    // Drops sizes noted during creation, so measuring starts afresh with the move below.
    frame.page.currentRect = {};
    frame.page.initialRect = {};
    StyleFrame(frame.page.window);
    CreatePanels(frame, instance);
    // Comes after CreatePanels: the size change it causes reaches OnFrameSize, which can place
    // only panels that exist.
    MoveWindow(frame.page.window, 0, 135, 700, 540, TRUE);
    return frame.page.window;
}
