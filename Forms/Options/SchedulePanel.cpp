/*
 * Edits the daily backup switch and its time directly in the global options; nothing here writes
 * them to disk. Commands change the options first and then redraw the label from them, so the
 * options stay the single source of what is shown. Reload does the same for the whole panel when
 * it is shown or told to refresh. The messages reach the panel's record through a file-wide
 * pointer set at creation.
 */
#include "Class/XOptions.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Forms/Options/OptionPanelCommon.h"
#include "Forms/Options/OptionPanels.h"
#include "Forms/Options/OptionTemplateIds.h"
#include "Forms/Options/ScheduleTime.h"
#include "Forms/Shell/Messages.h"

// The Schedule panel: the daily backup on or off and its time of day, one minute per step.

namespace {

constexpr int kDailyBackup = 11302;
constexpr int kTimeLabel = 11304;
constexpr int kLater = 11305;
constexpr int kEarlier = 11306;

OrvelPanel* g_ScheduleRecord = nullptr;

// Copies the options into the controls and changes no option, so it can run at any time once the
// panel's window exists.
void Reload(OrvelPanel& record)
{
    ShowOptionsScheduleTime(record);
    SetPanelCheck(record.window, kDailyBackup, g_Options.dailyBackup);
}

// Both buttons act on every command: held down, they move the time on once per repeat tick.
void Step(OrvelPanel& record, bool later)
{
    // The step works on copies and writes both back together; the other fields of scheduleTime
    // stay as they are. Stepping later from 23:59 stores 0:00 and the label then reads "12:00 AM".
    uint16_t hour = g_Options.scheduleTime.wHour;
    uint16_t minute = g_Options.scheduleTime.wMinute;
    if (later)
        StepScheduleLater(hour, minute);
    else
        StepScheduleEarlier(hour, minute);
    g_Options.scheduleTime.wHour = hour;
    g_Options.scheduleTime.wMinute = minute;
    ShowOptionsScheduleTime(record);
}

INT_PTR OnScheduleCommand(OrvelPanel& record, HWND window, WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case kDailyBackup:
        g_Options.dailyBackup = PanelCheck(window, kDailyBackup);
        return 0;
    case kLater:
        Step(record, true);
        return 0;
    case kEarlier:
        Step(record, false);
        return 0;
    default:
        return DefWindowProcW(window, WM_COMMAND, wParam, lParam);
    }
}

INT_PTR ScheduleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_ScheduleRecord == nullptr)
        return 0;
    OrvelPanel& record = *g_ScheduleRecord;
    INT_PTR result = 0;
    // Answered ahead of the common handling, which therefore doesn't see this message.
    if (message == WM_RELOAD_PANEL) {
        Reload(record);
        return 0;
    }
    if (HandleCommonPanelMessage(record, window, message, wParam, lParam, result)) {
        // The reload comes after the common handling and doesn't look at wParam, so it runs on
        // hiding as well as on showing.
        if (message == WM_SHOWWINDOW)
            Reload(record);
        return result;
    }
    return message == WM_COMMAND ? OnScheduleCommand(record, window, wParam, lParam) : 0;
}

void StyleTimeControls(HWND panel)
{
    // Without a label record the styling is left out and the buttons are still styled.
    if (OrvelLabelState* time = LabelRecord(GetDlgItem(panel, kTimeLabel))) {
        time->alignment = 1;
        time->lineAlignment = 1;
        time->fontSize = 20;
    }
    StylePanelButton(panel, kLater);
    StylePanelButton(panel, kEarlier);
}

// The check box keeps its place in the panel, one pixel lower in height than its template's.
void FitDailyBox(HWND panel)
{
    const HWND box = GetDlgItem(panel, kDailyBackup);
    RECT place = {};
    GetWindowRect(box, &place);
    // GetWindowRect answers in screen coordinates, while MoveWindow places a child in its parent's
    // client coordinates. The count of 2 converts both corners of the rectangle at once. A box 20
    // pixels high ends up 19 high at the same left and top.
    MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&place), 2);
    MoveWindow(box, place.left, place.top, place.right - place.left, place.bottom - place.top - 1, TRUE);
}

} // namespace

void ShowOptionsScheduleTime(OrvelPanel& record)
{
    const std::wstring text = ScheduleTimeText(g_Options.scheduleTime.wHour, g_Options.scheduleTime.wMinute);
    SetLabelText(GetDlgItem(record.window, kTimeLabel), text.c_str(), 0xFFFFFFFF);
}

INT_PTR CALLBACK OptionsScheduleProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"OptionsScheduleProc"), window, message, wParam, lParam,
                          [&] { return ScheduleMessage(window, message, wParam, lParam); });
}

HWND CreateSchedulePanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context)
{
    // Must come before the creation: ScheduleMessage answers 0 to everything while this is null,
    // including what arrives while the dialog is being made.
    g_ScheduleRecord = &record;
    const HWND panel = CreateOptionPanel(record, instance, frame, context, IDD_OPT_SCHEDULE, OptionsScheduleProc);
    if (panel == nullptr)
        return nullptr;
    SetPanelCheck(panel, kDailyBackup, g_Options.dailyBackup);
    StyleOptionLabel(panel, 11301);
    StyleOptionLabel(panel, 11303);
    StyleTimeControls(panel);
    // Finds the label through record.window, not through the local handle, as the later redraws
    // do.
    ShowOptionsScheduleTime(record);
    // The upward triangle is the later button, the downward one the earlier.
    SetButtonText(GetDlgItem(panel, kLater), L"\u25B2");
    SetButtonText(GetDlgItem(panel, kEarlier), L"\u25BC");
    FitDailyBox(panel);
    PlaceOptionPanel(panel, 175, 30);
    return panel;
}
