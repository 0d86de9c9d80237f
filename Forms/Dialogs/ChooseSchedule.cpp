/*
 * Lets the user switch the daily backup on or off and step its time. ScheduleCommand writes each
 * change straight into g_Options, and ShowScheduleTime redraws the label from there, so OK has
 * nothing to gather. ChooseSchedule keeps copies from before the dialog and puts them back on
 * CANCEL. While the dialog is open, g_Options therefore already holds values not yet confirmed.
 */
#include "Forms/Dialogs/OrvelChooseDLG.h"

#include "Class/XOptions.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Forms/Dialogs/RefreshHome.h"
#include "Forms/Options/ScheduleTime.h"

#include <cwchar>

namespace {

// A time button steps on every repeat tick while held and once more on its release.
bool ScheduleCommand(ChooseState& state, int id, int code)
{
    switch (id) {
    case IDC_CHOOSE_UP:
        // Other notifications of the button are claimed too, without a step. The label is redrawn
        // after the step, because its text is read from g_Options.
        if (code == CN_CLICK || code == CN_ACTIVATE) {
            StepScheduleLater(g_Options.scheduleTime.wHour, g_Options.scheduleTime.wMinute);
            ShowScheduleTime(state.timeLabel);
        }
        return true;
    case IDC_CHOOSE_DOWN:
        if (code == CN_CLICK || code == CN_ACTIVATE) {
            StepScheduleEarlier(g_Options.scheduleTime.wHour, g_Options.scheduleTime.wMinute);
            ShowScheduleTime(state.timeLabel);
        }
        return true;
    case IDC_CHOOSE_CHECK:
        // The box has already flipped when this command arrives, so its state is taken as it
        // stands and not inverted.
        g_Options.dailyBackup = SendMessageW(state.check, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
        return true;
    }
    return false;
}

} // namespace

void ShowScheduleTime(HWND label)
{
    // The time comes from g_Options and not from the caller, so this has to be called again after
    // each change to it.
    const SYSTEMTIME& time = g_Options.scheduleTime;
    SetLabelText(label, ScheduleTimeText(time.wHour, time.wMinute).c_str(), 0xFFFFFFFF);
}

void OrvelChooseDLG::ChooseSchedule()
{
    const SettingsDialogScope editing;
    const std::shared_ptr<ChooseState> state = Create(600, 400, CHOOSE_KIND_MESSAGE);
    RecordKind(*state, CHOOSE_KIND_SCHEDULE, 600, 300);
    // Both copies are taken before the controls and the command handler are in place, so no change
    // made in the dialog can get into them.
    savedSchedule = g_Options.scheduleTime;
    savedDailyBackup = g_Options.dailyBackup;
    state->titleLabel = ChooseLabel(*state, IDC_CHOOSE_TITLE, RECT{30, 70, 540, 30}, L"Scheduled Backup", 1, 1, 16);
    state->secondLabel = ChooseLabel(*state, IDC_CHOOSE_TEXT, RECT{170, 140, 400, 30},
                                     L"Automatically Backup your computer everyday.", 0, 0, 12);
    state->check = ChooseCheckBox(*state, 150, 140, g_Options.dailyBackup != 0);
    state->thirdLabel = ChooseLabel(*state, IDC_CHOOSE_THIRD, RECT{150, 195, 100, 60}, L"At this time:", 0, 0, 12);
    // The text given here is only a filler: the next line replaces it with the stored time.
    state->timeLabel = ChooseLabel(*state, IDC_CHOOSE_TIME, RECT{250, 162, 110, 80}, L"11:58 PM", 0, 1, 20);
    ShowScheduleTime(state->timeLabel);
    // These buttons are created directly and not through a Choose helper, so the pane is tested
    // here. Up covers 165 to 200 and down starts at 205, which leaves a gap of 5 between them.
    if (state->pane != nullptr) {
        const HDC picture = state->panePicture.context;
        state->upButton = CreateOrvelButton(state->pane, IDC_CHOOSE_UP, RECT{380, 165, 45, 35}, L"\u25B2", 0xFF000000,
                                            0xFF000000, picture);
        state->downButton = CreateOrvelButton(state->pane, IDC_CHOOSE_DOWN, RECT{380, 205, 45, 35}, L"\u25BC",
                                              0xFF000000, 0xFF000000, picture);
    }
    state->okButton = ChooseButton(*state, IDC_CHOOSE_OK, RECT{210, 300, 92, 30}, L"OK");
    state->cancelButton = ChooseButton(*state, IDC_CHOOSE_CANCEL, RECT{310, 300, 92, 30}, L"Cancel");
    state->kindCommand = ScheduleCommand;
    // The time and the daily switch go back together, before the home view is refreshed.
    if (Wait(*state) == CHOOSE_CANCEL) {
        g_Options.scheduleTime = savedSchedule;
        g_Options.dailyBackup = savedDailyBackup;
    }
    RefreshHomeIfAllowed();
}
