#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>

class XOptions;

// The daily schedule as the scheduler tick reads it.
struct ScheduleSettings {
    bool dailyBackup = false;
    bool autoUpdate = false;
    bool betaUpdates = false;
    WORD hour = 0;
    WORD minute = 0;
    WORD second = 0;
};

ScheduleSettings ScheduleFromOptions(const XOptions& options);

// A local calendar date as year * 10000 + month * 100 + day; 0 is "never".
using ScheduleDate = int32_t;

ScheduleDate DateOf(const SYSTEMTIME& local);

// Everything one scheduler tick depends on; all times are local wall-clock times.
struct ScheduleTickInput {
    SYSTEMTIME now = {};
    // None on the program's first tick: moments before the program started are not made up.
    std::optional<SYSTEMTIME> previousTick;
    ScheduleSettings schedule;
    // A backup or restore runs, or a backup was launched and has not yet marked itself running.
    bool jobActive = false;
    // A dialog edits the schedule, the drive list or the destinations in place: nothing starts,
    // nothing is recorded, and a moment due meanwhile stays due until the hold ends.
    bool hold = false;
    // The date of the last scheduled moment that was started or skipped.
    ScheduleDate lastScheduledDate = 0;
    ScheduleDate lastUpdateCheckDate = 0;
    // The local time the wake timer is armed for, none when no wake timer is armed.
    std::optional<SYSTEMTIME> wakeArmedFor;
};

enum class WakeAction { Keep, Arm, Cancel };

struct ScheduleTickAnswer {
    // The tick was held: the caller keeps its previous tick, so a moment stepped over stays due.
    bool held = false;
    bool startBackup = false;
    // The start window was stepped over since the previous tick; the backup starts now, late.
    bool startLate = false;
    // A scheduled moment came while a job was active; nothing starts for it.
    bool startSkipped = false;
    // The date to record as the last scheduled one when a backup starts or is skipped.
    ScheduleDate scheduledDate = 0;
    bool checkUpdates = false;
    ScheduleDate updateCheckDate = 0;
    WakeAction wake = WakeAction::Keep;
    // The local time to arm the wake timer for, when wake is Arm.
    SYSTEMTIME wakeAt = {};
};

ScheduleTickAnswer DecideScheduleTick(const ScheduleTickInput& input);

// The local time to wake the computer for the next scheduled moment after now: 5 minutes before the
// scheduled minute, a schedule equal to the current minute counting as tomorrow's.
SYSTEMTIME WakeTimeFor(const SYSTEMTIME& now, WORD hour, WORD minute);

// The hour and minute of the update check: 5 minutes before the scheduled hour and minute.
void UpdateCheckMinute(WORD hour, WORD minute, WORD& checkHour, WORD& checkMinute);
