/*
 * Runs one step of the backup schedule for each call of SchedulerTick. It gathers the time, the
 * options, whether a job is active and what earlier ticks left in one static SchedulerState, and
 * hands them to DecideScheduleTick. Apply then carries out the answer: it arms or cancels the
 * wake-up timer, starts or skips the backup and checks for updates. The state has no lock, so the
 * ticks and the setters belong on one thread.
 */
#include "Forms/SchedulerTick.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Forms/ScheduleDecision.h"
#include "Forms/ShellStandIns.h"
#include "Util/BackupJob.h"
#include "Util/JobLaunch.h"
#include "Util/ScopedHandle.h"
#include "Util/ShellPort.h"

#include <optional>
#include <utility>

namespace {

// SetWaitableTimer's success code when the timer cannot wake the computer (ERROR_TIMER_RESUME_IGNORED).
constexpr DWORD kTimerResumeIgnored = 722;

// What one tick leaves for the next.
struct SchedulerState {
    std::optional<SYSTEMTIME> previousTick;
    ScheduleDate lastScheduledDate = 0;
    ScheduleDate lastUpdateCheckDate = 0;
    ScopedHandle wakeTimer;
    // Set after an arming attempt, even one that failed; empty when no wake-up is set.
    std::optional<SYSTEMTIME> wakeArmedFor;
    // While these two are empty, GetLocalTime and LaunchBackupThread are used.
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
    if (state.wakeTimer)
        CancelWaitableTimer(state.wakeTimer.Get());
    state.wakeTimer.Reset();
    state.wakeArmedFor.reset();
}

bool ArmAt(HANDLE timer, const SYSTEMTIME& local)
{
    SYSTEMTIME utc = {};
    FILETIME due = {};
    // The timer takes a UTC file time: a positive value is an absolute moment, a negative one
    // would be a delay. The null zone means the computer's current one.
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &due))
        return false;
    LARGE_INTEGER when = {};
    when.LowPart = due.dwLowDateTime;
    when.HighPart = static_cast<LONG>(due.dwHighDateTime);
    // SetWaitableTimer can succeed and still report through the last error that no wake-up is
    // possible, so an older error is cleared first or it would be mistaken for this call's.
    SetLastError(ERROR_SUCCESS);
    // No period: one wake-up for the scheduled moment, not one every second after it.
    if (!SetWaitableTimer(timer, &when, 0, nullptr, nullptr, TRUE))
        return false;
    const DWORD error = GetLastError();
    return error != kTimerResumeIgnored && error != ERROR_NOT_SUPPORTED;
}

// An arming without wake-up counts as armed, with one log line, so it is not retried every tick.
void ArmWake(SchedulerState& state, const SYSTEMTIME& local)
{
    // One timer is kept and armed again; setting it replaces the earlier due time.
    if (!state.wakeTimer)
        state.wakeTimer.Reset(CreateWaitableTimerW(nullptr, FALSE, L"ORVEL_SLEEP_TIMER"));
    XLOG(LogLevelConfig, L"TransWndProc",
         L"Wakeup timer set for. Year %i Month %i Day %i Hour %i Minute % i Second % i\n", local.wYear,
         local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond);
    if (!state.wakeTimer || !ArmAt(state.wakeTimer.Get(), local))
        XLOG(LogLevelConfig, L"TransWndProc", L"Hardware does not support wakeup from sleep.\n");
    state.wakeArmedFor = local;
}

void StartScheduledBackup(SchedulerState& state, bool late)
{
    if (late)
        XLOG(LogLevelConfig, L"TransWndProc", L"The scheduled backup starts late.\n");
    Shell().StatusText(L"Scheduled Backup Starting...");
    if (state.launch)
        state.launch();
    else
        LaunchBackupThread();
}

void Apply(SchedulerState& state, const ScheduleTickAnswer& answer)
{
    if (answer.wake == WakeAction::Arm)
        ArmWake(state, answer.wakeAt);
    else if (answer.wake == WakeAction::Cancel)
        CancelWake(state);
    if (answer.startSkipped)
        XLOG(LogLevelConfig, L"TransWndProc", L"The scheduled backup is skipped: a job is running.\n");
    // A skipped start records its date too, so the next decision sees that date as dealt with.
    // Storing it before the launch keeps it even if the launch throws.
    if (answer.startBackup || answer.startSkipped)
        state.lastScheduledDate = answer.scheduledDate;
    if (answer.startBackup)
        StartScheduledBackup(state, answer.startLate);
    if (answer.checkUpdates) {
        state.lastUpdateCheckDate = answer.updateCheckDate;
        Shell().StatusText(L"Checking for updates...");
        AutoUpdate(false);
    }
}

} // namespace

void SchedulerTick()
{
    SchedulerState& state = State();
    ScheduleTickInput input;
    input.now = LocalNow();
    input.previousTick = state.previousTick;
    input.schedule = ScheduleFromOptions(g_Options);
    input.jobActive = JobActive();
    input.lastScheduledDate = state.lastScheduledDate;
    input.lastUpdateCheckDate = state.lastUpdateCheckDate;
    input.wakeArmedFor = state.wakeArmedFor;
    // Replaced after the old value went into the input and before Apply, so the next tick compares
    // with this one even if Apply throws.
    state.previousTick = input.now;
    Apply(state, DecideScheduleTick(input));
}

void SetSchedulerClock(std::function<SYSTEMTIME()> clock)
{
    State().clock = std::move(clock);
}

void SetScheduledLaunch(std::function<bool()> launch)
{
    State().launch = std::move(launch);
}

// Forgets what the ticks left and disarms the wake-up, but keeps the clock and launch functions
// that were set.
void ResetScheduler()
{
    SchedulerState& state = State();
    CancelWake(state);
    state.previousTick.reset();
    state.lastScheduledDate = 0;
    state.lastUpdateCheckDate = 0;
}
