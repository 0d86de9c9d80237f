#include "Forms/Shell/SchedulerTick.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Controls/OrvelButton.h"
#include "Class/XUser.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Dialogs/RefreshHome.h"
#include "Forms/Shell/ScheduleDecision.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "Platform/WakeTimer.h"
#include "Util/Backup/BackupJob.h"
#include "Util/Jobs/JobLaunch.h"
#include "Base/PagePort.h"
#include "Base/ShellPort.h"
#include "Util/Update/AutoUpdate.h"

#include <optional>
#include <utility>

namespace {

// What one tick leaves for the next.
struct SchedulerState {
    std::optional<SYSTEMTIME> previousTick;
    ScheduleDate lastScheduledDate = 0;
    ScheduleDate lastUpdateCheckDate = 0;
    std::optional<SYSTEMTIME> wakeArmedFor;
    std::function<SYSTEMTIME()> clock;
    std::function<bool()> launch;
};

SchedulerState& State()
{
    static SchedulerState state;
    return state;
}

SYSTEMTIME LocalNow()
{
    if (State().clock)
        return State().clock();
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    return now;
}

// A backup launched but not yet marked running counts as running: the job marks itself only after
// waiting for the index, the drive cache and the login.
bool JobActive()
{
    if (JobLaunchActive())
        return true;
    const XInventory* job = g_Inventory.load();
    return job != nullptr && (job->backupRunning != 0 || job->restoreRunning != 0);
}

void CancelWake(SchedulerState& state)
{
    WakeTimers().Cancel();
    state.wakeArmedFor.reset();
}

bool LocalToUtc(const SYSTEMTIME& local, FILETIME& due)
{
    SYSTEMTIME utc = {};
    return TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) && SystemTimeToFileTime(&utc, &due);
}

// An arming without wake-up counts as armed, with one log line, so it is not retried every tick.
void ArmWake(SchedulerState& state, const SYSTEMTIME& local)
{
    WakeTimer& timer = WakeTimers();
    const bool made = timer.Create();
    XLOG(LogLevelConfig, L"TransWndProc",
         L"Wakeup timer set for. Year %i Month %i Day %i Hour %i Minute % i Second % i\n", local.wYear,
         local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond);
    FILETIME due = {};
    if (!made || !LocalToUtc(local, due) || timer.Arm(due) != WakeArming::Armed)
        XLOG(LogLevelConfig, L"TransWndProc", L"Hardware does not support wakeup from sleep.\n");
    state.wakeArmedFor = local;
}

// The user meets the scheduled backup on the Home page with the navigation open to it.
void OpenNavigationOnHome()
{
    if (const HWND main = g_MainWindow.load())
        for (const int32_t id : {kNavHome, kNavRestoreExplorer, kNavOptions, kNavActivityLog})
            SetButtonDisabled(GetDlgItem(main, id), 0);
    if (CurrentPageId() != kNavHome)
        ShowPanel(Page::Home, kNavHome, kNavHome, false);
}

// True when a backup was launched. The launcher refuses silently without a job state or while a
// job is active, so both are told apart here and logged.
bool LaunchScheduledBackup(SchedulerState& state)
{
    if (g_Inventory.load() == nullptr) {
        XLOG(LogLevelError, L"TransWndProc", L"The scheduled backup cannot start: there is no job state.\n");
        return false;
    }
    if (state.launch)
        return state.launch();
    LaunchBackupThread();
    return JobLaunchActive();
}

void StartScheduledBackup(SchedulerState& state, bool late)
{
    if (late)
        XLOG(LogLevelConfig, L"TransWndProc", L"The scheduled backup starts late.\n");
    OpenNavigationOnHome();
    if (LaunchScheduledBackup(state))
        Shell().StatusText(L"Scheduled Backup Starting...");
    else
        XLOG(LogLevelError, L"TransWndProc", L"The scheduled backup did not start.\n");
}

void Apply(SchedulerState& state, const ScheduleTickAnswer& answer)
{
    if (answer.wake == WakeAction::Arm)
        ArmWake(state, answer.wakeAt);
    else if (answer.wake == WakeAction::Cancel)
        CancelWake(state);
    if (answer.startSkipped)
        XLOG(LogLevelConfig, L"TransWndProc", L"The scheduled backup is skipped: a job is running.\n");
    if (answer.startBackup || answer.startSkipped)
        state.lastScheduledDate = answer.scheduledDate;
    if (answer.startBackup)
        StartScheduledBackup(state, answer.startLate);
    if (answer.checkUpdates) {
        state.lastUpdateCheckDate = answer.updateCheckDate;
        Shell().StatusText(L"Checking for updates...");
        AutoUpdate(false, false);
    }
}

} // namespace

void SchedulerTick()
{
    RefreshHomeIfAllowed();
    SchedulerState& state = State();
    ScheduleTickInput input;
    input.now = LocalNow();
    input.previousTick = state.previousTick;
    input.schedule = ScheduleFromOptions(g_Options);
    input.jobActive = JobActive();
    // The tick runs inside a dialog's wait: while the schedule, the drives or the destinations are
    // edited in place, nothing starts from them.
    input.hold = SettingsDialogOpen() || g_User.choosingDestinations != 0;
    input.lastScheduledDate = state.lastScheduledDate;
    input.lastUpdateCheckDate = state.lastUpdateCheckDate;
    input.wakeArmedFor = state.wakeArmedFor;
    const ScheduleTickAnswer answer = DecideScheduleTick(input);
    // A hold records nothing, not even this tick: the moment it stepped over is still due after it.
    if (!answer.held)
        state.previousTick = input.now;
    Apply(state, answer);
}

void SetSchedulerClock(std::function<SYSTEMTIME()> clock)
{
    State().clock = std::move(clock);
}

void SetScheduledLaunch(std::function<bool()> launch)
{
    State().launch = std::move(launch);
}

void ResetScheduler()
{
    SchedulerState& state = State();
    CancelWake(state);
    state.previousTick.reset();
    state.lastScheduledDate = 0;
    state.lastUpdateCheckDate = 0;
}
