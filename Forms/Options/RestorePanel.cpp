/*
 * Shows four option flags as check boxes and writes a flag back when its box sends a command. One
 * table pairs control ids with option members, and both the filling at creation and the command
 * handler walk it, so a new box needs one table row and its control in the template. The dialog
 * procedure finds its panel through a file-wide pointer that creation sets.
 */
#include "Class/XOptions.h"
#include "Forms/Options/OptionPanelCommon.h"
#include "Forms/Options/OptionPanels.h"
#include "Forms/Options/OptionTemplateIds.h"

#include <cstdint>

// The Restore panel: four boxes for how restores and the scan behave.

namespace {

struct RestoreBox {
    int id;
    // A pointer to member lets one loop read and write any of the flags; a flag of another type
    // than uint8_t can't go in the table.
    uint8_t XOptions::*option;
};

constexpr RestoreBox kBoxes[] = {
    {11804, &XOptions::safeRestore},
    {11805, &XOptions::replaceOpenFiles},
    {11806, &XOptions::trustTimeStamps},
    {11808, &XOptions::deleteSafeRestoreFiles},
};

OrvelPanel* g_RestoreRecord = nullptr;

INT_PTR RestoreMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR result = 0;
    if (g_RestoreRecord != nullptr &&
        HandleCommonPanelMessage(*g_RestoreRecord, window, message, wParam, lParam, result))
        return result;
    if (message != WM_COMMAND)
        return 0;
    for (const RestoreBox& box : kBoxes) {
        if (LOWORD(wParam) == box.id) {
            g_Options.*box.option = PanelCheck(window, box.id);
            return 0;
        }
    }
    return DefWindowProcW(window, WM_COMMAND, wParam, lParam);
}

} // namespace

INT_PTR CALLBACK OptionsRestoreProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"OptionsRestoreProc"), window, message, wParam, lParam,
                          [&] { return RestoreMessage(window, message, wParam, lParam); });
}

HWND CreateRestorePanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context)
{
    // Set before the dialog exists, because messages sent during its creation already look for the
    // record.
    g_RestoreRecord = &record;
    const HWND panel = CreateOptionPanel(record, instance, frame, context, IDD_OPT_RESTORE, OptionsRestoreProc);
    if (panel == nullptr)
        return nullptr;
    for (const RestoreBox& box : kBoxes)
        SetPanelCheck(panel, box.id, g_Options.*box.option);
    for (const int label : {11801, 11802, 11803, 11807})
        StyleOptionLabel(panel, label);
    PlaceOptionPanel(panel, 175, 30);
    return panel;
}
