/*
 * Decides what one scheduler tick should do, without doing it: the caller passes the time, the
 * settings and its records, and carries out the answer. DecideScheduleTick stops at a hold, then
 * settles the wake timer, the backup and the update check in turn; the last two share
 * FindDueMoment, which looks for an unrecorded moment of today or yesterday. No state is kept
 * here, so the caller must store the returned dates and pass them in again, or a moment would be
 * due twice.
 */
#include "Forms/Shell/ScheduleDecision.h"

#include "Class/XOptions.h"

#include <algorithm>

namespace {

constexpr int64_t kMinute = 60;
constexpr int64_t kDay = 24 * 60 * kMinute;
// A tick at a second strictly within this many seconds of the scheduled one, in the scheduled minute, is on time.
constexpr int kWindowReach = 6;
constexpr int kWakeLeadMinutes = 5;
constexpr int kUpdateLeadMinutes = 5;

// Wall-clock seconds on a continuous scale; only differences and order matter, so the
// local time goes through the calendar arithmetic without any time-zone conversion.
int64_t WallSeconds(const SYSTEMTIME& local)
{
    SYSTEMTIME whole = local;
    whole.wMilliseconds = 0;
    FILETIME file = {};
    if (!SystemTimeToFileTime(&whole, &file))
        return 0;
    ULARGE_INTEGER value = {};
    value.LowPart = file.dwLowDateTime;
    value.HighPart = file.dwHighDateTime;
    return static_cast<int64_t>(value.QuadPart / 10000000ULL);
}

SYSTEMTIME FromWallSeconds(int64_t seconds)
{
    ULARGE_INTEGER value = {};
    value.QuadPart = static_cast<ULONGLONG>(seconds) * 10000000ULL;
    FILETIME file = {value.LowPart, value.HighPart};
    SYSTEMTIME local = {};
    FileTimeToSystemTime(&file, &local);
    return local;
}

int64_t DayStart(const SYSTEMTIME& local)
{
    const int64_t seconds = WallSeconds(local);
    return seconds - local.wHour * 3600 - local.wMinute * kMinute - local.wSecond;
}

bool ValidTimeOfDay(WORD hour, WORD minute, WORD second)
{
    return hour < 24 && minute < 60 && second < 60;
}

struct DueMoment {
    bool due = false;
    bool late = false;
    ScheduleDate date = 0;
};

// The latest daily moment (hour, minute, second) not yet dealt with that is due at this tick: either
// the tick lies in its window, or its window ended between the previous tick and this one.
DueMoment FindDueMoment(const ScheduleTickInput& input, WORD hour, WORD minute, WORD second, ScheduleDate lastDone)
{
    const int64_t now = WallSeconds(input.now);
    const int64_t today = DayStart(input.now);
    const int64_t minuteStart = hour * 3600 + minute * kMinute;
    // The window is cut at the minute's edges: second 30 gives 25 to 35, second 2 gives 0 to 7 and
    // second 58 gives 53 to 59.
    const int64_t firstSecond = std::max(0, second - kWindowReach + 1);
    const int64_t lastSecond = std::min(59, second + kWindowReach - 1);
    // Yesterday is tried too: a moment at 23:59:58 stepped over by a tick at 00:00:10 belongs to
    // the day before.
    for (const int64_t day : {today, today - kDay}) {
        const ScheduleDate date = DateOf(FromWallSeconds(day));
        // A recorded day is done, so further ticks in the same window do not start a second
        // backup.
        if (date <= lastDone)
            continue;
        const int64_t windowStart = day + minuteStart + firstSecond;
        const int64_t windowEnd = day + minuteStart + lastSecond;
        if (windowStart <= now && now <= windowEnd)
            return {true, false, date};
        if (input.previousTick && WallSeconds(*input.previousTick) < windowEnd && now > windowEnd)
            return {true, true, date};
    }
    return {};
}

bool SameMoment(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

void DecideWake(const ScheduleTickInput& input, bool scheduleUsable, ScheduleTickAnswer& answer)
{
    if (!input.schedule.dailyBackup || !scheduleUsable) {
        if (input.wakeArmedFor)
            answer.wake = WakeAction::Cancel;
        return;
    }
    // The target stays the same from tick to tick until the scheduled minute comes, so a timer
    // already armed for it is left alone.
    const SYSTEMTIME target = WakeTimeFor(input.now, input.schedule.hour, input.schedule.minute);
    if (!input.wakeArmedFor || !SameMoment(*input.wakeArmedFor, target)) {
        answer.wake = WakeAction::Arm;
        answer.wakeAt = target;
    }
}

void DecideStart(const ScheduleTickInput& input, ScheduleTickAnswer& answer)
{
    const ScheduleSettings& schedule = input.schedule;
    const DueMoment moment = FindDueMoment(input, schedule.hour, schedule.minute, schedule.second,
                                           input.lastScheduledDate);
    if (!moment.due)
        return;
    // Set before the job check, so that a skipped moment is recorded too and does not start when
    // the job ends.
    answer.scheduledDate = moment.date;
    if (input.jobActive) {
        answer.startSkipped = true;
        return;
    }
    answer.startBackup = true;
    answer.startLate = moment.late;
}

void DecideUpdateCheck(const ScheduleTickInput& input, ScheduleTickAnswer& answer)
{
    WORD hour = 0;
    WORD minute = 0;
    UpdateCheckMinute(input.schedule.hour, input.schedule.minute, hour, minute);
    // The check has its own record, as its date can differ from the backup's: a schedule at 00:03
    // puts the check at 23:58 the day before.
    const DueMoment moment = FindDueMoment(input, hour, minute, input.schedule.second, input.lastUpdateCheckDate);
    if (!moment.due)
        return;
    answer.checkUpdates = true;
    answer.updateCheckDate = moment.date;
}

} // namespace

ScheduleSettings ScheduleFromOptions(const XOptions& options)
{
    ScheduleSettings settings;
    settings.dailyBackup = options.dailyBackup != 0;
    settings.autoUpdate = options.autoUpdate != 0;
    settings.betaUpdates = options.betaUpdates != 0;
    settings.hour = options.scheduleTime.wHour;
    settings.minute = options.scheduleTime.wMinute;
    settings.second = options.scheduleTime.wSecond;
    return settings;
}

ScheduleDate DateOf(const SYSTEMTIME& local)
{
    // With the year in the highest digits, dates compare in calendar order as plain numbers: 31
    // January ends in 0131, 1 February in 0201.
    return local.wYear * 10000 + local.wMonth * 100 + local.wDay;
}

SYSTEMTIME WakeTimeFor(const SYSTEMTIME& now, WORD hour, WORD minute)
{
    const int current = now.wHour * 60 + now.wMinute;
    const int scheduled = hour * 60 + minute;
    // At 22:30:40 with a schedule of 02:00 this is 120 - 1350 + 1440 = 210 minutes; 205 minutes
    // after 22:30:00 gives 01:55 tomorrow.
    const int untilSchedule = scheduled > current ? scheduled - current : scheduled - current + 1440;
    const int64_t currentMinuteStart = WallSeconds(now) - now.wSecond;
    return FromWallSeconds(currentMinuteStart + (untilSchedule - kWakeLeadMinutes) * kMinute);
}

void UpdateCheckMinute(WORD hour, WORD minute, WORD& checkHour, WORD& checkMinute)
{
    if (minute >= kUpdateLeadMinutes) {
        checkHour = hour;
        checkMinute = static_cast<WORD>(minute - kUpdateLeadMinutes);
        return;
    }
    checkHour = static_cast<WORD>(hour == 0 ? 23 : hour - 1);
    checkMinute = static_cast<WORD>(minute + 60 - kUpdateLeadMinutes);
}

ScheduleTickAnswer DecideScheduleTick(const ScheduleTickInput& input)
{
    ScheduleTickAnswer answer;
    if (input.hold) {
        answer.held = true;
        return answer;
    }
    const ScheduleSettings& schedule = input.schedule;
    const bool usable = ValidTimeOfDay(schedule.hour, schedule.minute, schedule.second);
    if (input.jobActive) {
        // Nothing starts and nothing is armed while a job is active; a moment that comes meanwhile is skipped.
        if (schedule.dailyBackup && usable)
            DecideStart(input, answer);
        // The wake timer stays as it was. An update check whose window ends during the job is not
        // made up, as the caller's previous tick moves past it.
        return answer;
    }
    // Comes before the test for a usable time, so that a timer armed for an earlier schedule is
    // cancelled when the new time is not valid.
    DecideWake(input, usable, answer);
    if (!usable)
        return answer;
    if (schedule.dailyBackup)
        DecideStart(input, answer);
    if (schedule.autoUpdate || schedule.betaUpdates)
        DecideUpdateCheck(input, answer);
    return answer;
}
