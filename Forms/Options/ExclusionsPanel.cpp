#include "Class/XExclusion.h"
#include "Class/XInventory.h"
#include "Controls/List/OrvelList.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Options/ExclusionRows.h"
#include "Forms/Options/OptionPanelCommon.h"
#include "Forms/Options/OptionPanels.h"
#include "Forms/Options/OptionTemplateIds.h"
#include "Forms/Shell/Messages.h"
#include "Base/ShellPort.h"
#include "Class/JobState.h"

#include <memory>
#include <string>
#include <vector>

// The Exclusions panel: the user's own exclusions in a list, New through the custom-exclusion
// dialog, Delete of the selected one. The table lives in the job state, which a backup replaces at
// its start and end: every use holds the current one for its length, and without one the list is
// empty and New and Delete do nothing.

namespace {

constexpr int kList = 1020;
constexpr int kNew = 172;
constexpr int kDelete = 174;

// The panel's record and its three run-time controls.
struct ExclusionsControls {
    OrvelPanel* record = nullptr;
    HWND list = nullptr;
    HWND newButton = nullptr;
    HWND deleteButton = nullptr;
};
ExclusionsControls g_Exclusions;

std::vector<std::wstring> CurrentRows()
{
    const std::shared_ptr<XInventory> held = HoldInventory();
    return held != nullptr ? ExclusionRows(held->exclusions) : std::vector<std::wstring>();
}

// The rows afresh from the table, none selected, Delete disabled until a row is selected.
void Refresh()
{
    SetListRows(g_Exclusions.list, CurrentRows(), -1);
    SetButtonDisabled(g_Exclusions.deleteButton, 1);
}

void OnNew()
{
    if (HoldInventory() == nullptr)
        return;
    g_ChooseDlg.ChooseCustomExclusion(L"", L"");
    Refresh();
}

void OnDelete()
{
    const std::shared_ptr<XInventory> held = HoldInventory();
    const OrvelListState* list = ListRecord(g_Exclusions.list);
    if (held == nullptr || list == nullptr)
        return;
    XExclusion& table = held->exclusions;
    const int32_t index = ExclusionOfRow(table, list->selectedRow);
    if (index >= 0) {
        // Copies: the removal moves the rows the patterns came from.
        const std::wstring directory = table.directoryPatterns[static_cast<size_t>(index)];
        const std::wstring file = table.filePatterns[static_cast<size_t>(index)];
        // The patterns come from the table itself: a refusal means "Excludes.cfg" could not be
        // written, and the rule stays.
        if (!table.remove(directory, file))
            Shell().StatusText(L"The exclusion could not be deleted!");
    }
    Refresh();
}

// New and Delete act once, on the release: a held button's repeat ticks would open a dialog or
// delete a row each.
INT_PTR OnCommand(HWND panel, WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case kNew:
        if (HIWORD(wParam) == CN_CLICK)
            OnNew();
        return 0;
    case kDelete:
        if (HIWORD(wParam) == CN_CLICK)
            OnDelete();
        return 0;
    default:
        return DefWindowProcW(panel, WM_COMMAND, wParam, lParam);
    }
}

INT_PTR ExclusionsMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_Exclusions.record == nullptr)
        return 0;
    if (message == WM_RELOAD_PANEL) {
        Refresh();
        return 0;
    }
    if (message == WM_COMMAND)
        return OnCommand(window, wParam, lParam);
    INT_PTR result = 0;
    if (HandleCommonPanelMessage(*g_Exclusions.record, window, message, wParam, lParam, result)) {
        if (message == WM_SHOWWINDOW)
            Refresh();
        return result;
    }
    return 0;
}

HWND MakeButton(HWND panel, int id, int x, const wchar_t* caption, HDC context)
{
    const HWND button = CreateOrvelButton(panel, id, RECT{x, 280, 92, 30}, caption, 0xFF191919, 0xFF5A5A5A, context);
    StylePanelButton(panel, id);
    return button;
}

} // namespace

INT_PTR CALLBACK OptionsExclusionsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"OptionsExclusionsProc"), window, message, wParam, lParam,
                          [&] { return ExclusionsMessage(window, message, wParam, lParam); });
}

HWND CreateExclusionsPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context)
{
    g_Exclusions = ExclusionsControls();
    g_Exclusions.record = &record;
    const HWND panel =
        CreateOptionPanel(record, instance, frame, context, IDD_OPT_EXCLUSIONS, OptionsExclusionsProc);
    if (panel == nullptr)
        return nullptr;
    const HDC shared = context != nullptr ? *context : nullptr;
    g_Exclusions.list = CreateOrvelList(panel, kList, RECT{20, 10, 400, 255}, L"Exclusions",
                                        GetSysColor(COLOR_WINDOWTEXT), 0xFF141414, CurrentRows(), shared,
                                        LIST_EXCLUSIONS);
    g_Exclusions.newButton = MakeButton(panel, kNew, 100, L"New", shared);
    g_Exclusions.deleteButton = MakeButton(panel, kDelete, 230, L"Delete", shared);
    SetButtonDisabled(g_Exclusions.deleteButton, 1);
    return panel;
}
