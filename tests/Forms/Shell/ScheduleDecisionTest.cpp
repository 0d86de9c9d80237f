/*
 * Feeds chosen local times to DecideScheduleTick and checks which ticks start a backup, skip it,
 * look for updates, or arm and cancel the wake timer. Single decisions are tested on a bare
 * ScheduleTickInput. Sequences go through Scheduler, which writes each answer back into the state
 * that the next decision reads, so once-per-date and stepped-over behaviour can be seen. All times
 * are plain values and no clock is read, so a clock change or a sleeping machine is simply a jump
 * between two ticks.
 */
#include <gtest/gtest.h>

#include "Class/XOptions.h"
#include "Forms/Shell/ScheduleDecision.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// The weekday and milliseconds stay zero. SystemTimeToFileTime ignores the weekday, so these
// values can still be used in date arithmetic.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

// Goes through FILETIME so that the carry over minutes, midnight and year ends is done by the
// system. No time zone is applied, so adding seconds does not jump at a summer time change; tests
// make such a jump by starting a new run.
SYSTEMTIME Later(const SYSTEMTIME& time, int seconds)
{
    FILETIME file = {};
    SystemTimeToFileTime(&time, &file);
    ULARGE_INTEGER value = {};
    value.LowPart = file.dwLowDateTime;
    value.HighPart = file.dwHighDateTime;
    // FILETIME counts units of 100 ns, so 10 seconds add 100,000,000. The product is formed in
    // signed 64 bits first; a negative number of seconds then wraps in the unsigned sum and comes
    // out as a subtraction.
    value.QuadPart += static_cast<ULONGLONG>(static_cast<LONGLONG>(seconds) * 10000000LL);
    file.dwLowDateTime = value.LowPart;
    file.dwHighDateTime = value.HighPart;
    SYSTEMTIME later = {};
    FileTimeToSystemTime(&file, &later);
    return later;
}

// Gives times a form that can be compared and read in failure messages. The weekday is left out
// because Later fills it in while At leaves it zero, so equal moments could differ there.
std::string Text(const SYSTEMTIME& t)
{
    char text[64];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond);
    return text;
}

// The update flags keep their defaults. The update check test relies on these being off when it
// expects no check from a plain daily schedule.
ScheduleSettings Daily(WORD hour, WORD minute, WORD second)
{
    ScheduleSettings schedule;
    schedule.dailyBackup = true;
    schedule.hour = hour;
    schedule.minute = minute;
    schedule.second = second;
    return schedule;
}

// Ticks fed one after another, each answer applied to the state the next tick sees, as the frame does.
struct Scheduler {
    // Carries the last dates, the previous tick and the armed wake time from one tick to the next.
    // Tests also change the schedule in here between ticks, as a user would by editing the
    // options.
    ScheduleTickInput state;
    // Holds the time of the tick that started the backup, not the scheduled moment, so a test can
    // measure the delay between them.
    std::vector<SYSTEMTIME> starts;
    std::vector<SYSTEMTIME> checks;
    int late = 0;
    int skipped = 0;
    int arms = 0;
    int cancels = 0;

    explicit Scheduler(const ScheduleSettings& schedule) { state.schedule = schedule; }

    // The decision is made before anything is written back, so it still sees the previous tick and
    // can tell that a moment was stepped over. With 14:30:30 scheduled, ticks at 14:30:20 and
    // 14:30:40 both miss the window, and only the pair shows that the moment has passed.
    ScheduleTickAnswer Tick(const SYSTEMTIME& now, bool jobActive = false, bool hold = false)
    {
        state.now = now;
        state.jobActive = jobActive;
        state.hold = hold;
        const ScheduleTickAnswer answer = DecideScheduleTick(state);
        if (answer.startBackup)
            starts.push_back(now);
        late += answer.startLate ? 1 : 0;
        skipped += answer.startSkipped ? 1 : 0;
        // A skipped moment uses up its date just as a start does. Without this, the backup would
        // start at a later tick of the same window once the job had ended.
        if (answer.startBackup || answer.startSkipped)
            state.lastScheduledDate = answer.scheduledDate;
        if (answer.checkUpdates) {
            checks.push_back(now);
            state.lastUpdateCheckDate = answer.updateCheckDate;
        }
        // Keep falls through both branches and leaves the armed time as it is, so the counters
        // show real changes and not ticks.
        if (answer.wake == WakeAction::Arm) {
            ++arms;
            state.wakeArmedFor = answer.wakeAt;
        } else if (answer.wake == WakeAction::Cancel) {
            ++cancels;
            state.wakeArmedFor.reset();
        }
        // A held tick is not remembered. The first tick after the hold then compares itself with
        // the last one before it: with 14:30:30 due, ticks at 14:30:10 and 14:35:10 enclose the
        // moment although several held ticks lay between them.
        if (!answer.held)
            state.previousTick = now;
        return answer;
    }

    // The last tick falls at first plus (count - 1) * step, so 40 ticks of 10 seconds span 390
    // seconds. None of these ticks is held.
    void Run(const SYSTEMTIME& first, int step, int count, bool jobActive = false)
    {
        for (int i = 0; i < count; ++i)
            Tick(Later(first, i * step), jobActive);
    }
};

// The result is negative when the second time is the earlier one, which the phase test needs for
// starts ahead of the scheduled second.
int64_t SecondsBetween(const SYSTEMTIME& from, const SYSTEMTIME& to)
{
    FILETIME a = {};
    FILETIME b = {};
    SystemTimeToFileTime(&from, &a);
    SystemTimeToFileTime(&to, &b);
    const auto value = [](const FILETIME& f) {
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
    };
    return (value(b) - value(a)) / 10000000;
}

} // namespace

// Every phase of the 10-second tick against every scheduled second starts exactly one backup, no later
// than the first tick after the start window.
TEST(ScheduleDecisionTest, EveryTickPhaseStartsExactlyOneBackup)
{
    // The seconds near 0 and 59 matter most: there the minute boundary cuts the window short, so a
    // 10-second tick can step over it.
    for (const WORD second : {0, 3, 30, 56, 57, 59}) {
        for (int phase = 0; phase < 10; ++phase) {
            Scheduler scheduler(Daily(14, 30, second));
            const SYSTEMTIME first = At(2026, 6, 10, 14, 28, static_cast<WORD>(phase));
            scheduler.Run(first, 10, 40);
            SCOPED_TRACE("second " + std::to_string(second) + " phase " + std::to_string(phase));
            ASSERT_EQ(scheduler.starts.size(), 1u);
            const int64_t delay = SecondsBetween(At(2026, 6, 10, 14, 30, second), scheduler.starts[0]);
            // A start up to five seconds early is within the window, so the delay may be negative.
            EXPECT_GT(delay, -6);
            EXPECT_LT(delay, 16);
            // A start is late from six seconds on, or once the minute is over. For second 0 and
            // phase 7 the ticks fall at 14:29:57 and 14:30:07, a delay of 7. For second 59 and
            // phase 3 the start comes at 14:31:03: the delay is only 4, but 59 + 4 is past 59.
            EXPECT_EQ(scheduler.late, delay >= 6 || (second + delay) > 59 ? 1 : 0);
        }
    }
}

// A tick is in the window when it lies less than six seconds from the scheduled second, on either
// side, and in the same minute. For second 57 that means 52 to 59.
TEST(ScheduleDecisionTest, StartWindowIsTheScheduledMinuteWithinSixSeconds)
{
    struct Case {
        WORD scheduled;
        WORD minute;
        WORD second;
        bool starts;
    };
    // Two rows show that the minute counts as well as the distance: 14:29:59 is one second before
    // 14:30:00, and 14:31:00 is three seconds after 14:30:57, yet neither starts.
    const Case cases[] = {
        {0, 30, 0, true},   {0, 30, 5, true},   {0, 30, 6, false},  {0, 29, 59, false}, {57, 30, 52, true},
        {57, 30, 51, false}, {57, 30, 59, true}, {57, 31, 0, false}, {30, 30, 25, true}, {30, 30, 24, false},
        {30, 30, 35, true}, {30, 30, 36, false},
    };
    for (const Case& c : cases) {
        // A fresh input has no previous tick, so a time outside the window cannot turn into a late
        // start and blur the result.
        ScheduleTickInput input;
        input.schedule = Daily(14, 30, c.scheduled);
        input.now = At(2026, 6, 10, 14, c.minute, c.second);
        SCOPED_TRACE(Text(input.now) + " scheduled second " + std::to_string(c.scheduled));
        const ScheduleTickAnswer answer = DecideScheduleTick(input);
        EXPECT_EQ(answer.startBackup, c.starts);
        EXPECT_FALSE(answer.startLate);
        if (c.starts) {
            // A date is one number, year * 10000 + month * 100 + day.
            EXPECT_EQ(answer.scheduledDate, 20260610);
        }
    }
}

// Several ticks can fall into one window, so the recorded date has to stop the second. Here
// 14:30:26 and 14:30:34 are both four seconds from the scheduled second.
TEST(ScheduleDecisionTest, OneScheduledDateStartsOneBackup)
{
    Scheduler twoTicks(Daily(14, 30, 30));
    twoTicks.Tick(At(2026, 6, 10, 14, 30, 26));
    twoTicks.Tick(At(2026, 6, 10, 14, 30, 34));
    EXPECT_EQ(twoTicks.starts.size(), 1u);

    Scheduler everySecond(Daily(14, 30, 30));
    // One tick a second puts eleven ticks, 14:30:25 to 14:30:35, into the window.
    everySecond.Run(At(2026, 6, 10, 14, 30, 0), 1, 120);
    EXPECT_EQ(everySecond.starts.size(), 1u);

    // The next day starts again.
    twoTicks.Run(At(2026, 6, 11, 14, 30, 26), 10, 3);
    ASSERT_EQ(twoTicks.starts.size(), 2u);
    EXPECT_EQ(DateOf(twoTicks.starts[1]), 20260611);
}

TEST(ScheduleDecisionTest, AlreadyStartedTodayStartsNothing)
{
    ScheduleTickInput input;
    input.schedule = Daily(14, 30, 30);
    input.now = At(2026, 6, 10, 14, 30, 30);
    input.lastScheduledDate = 20260610;
    EXPECT_FALSE(DecideScheduleTick(input).startBackup);
    // Yesterday's date must not block today's start.
    input.lastScheduledDate = 20260609;
    EXPECT_TRUE(DecideScheduleTick(input).startBackup);
}

TEST(ScheduleDecisionTest, SummerTimeJumpsStartOneBackup)
{
    // Clocks go forward from 02:00 to 03:00: 02:30 never comes, the first tick after it starts the backup.
    Scheduler forward(Daily(2, 30, 0));
    // The last tick before the jump is 01:59:55 and the next is 03:00:05. The span between them
    // contains 02:30:00, which makes it a moment stepped over.
    forward.Run(At(2026, 3, 29, 1, 59, 35), 10, 3);
    forward.Run(At(2026, 3, 29, 3, 0, 5), 10, 6);
    ASSERT_EQ(forward.starts.size(), 1u);
    EXPECT_EQ(Text(forward.starts[0]), "2026-03-29 03:00:05");
    EXPECT_EQ(forward.late, 1);

    // Clocks go back from 03:00 to 02:00: 02:30 comes twice, one backup starts.
    Scheduler back(Daily(2, 30, 0));
    // This run starts the backup at 02:30:05, still inside the window.
    back.Run(At(2026, 10, 25, 2, 29, 55), 10, 186);
    // The clock reaches 02:30:05 again, and only the date recorded in the first pass prevents a
    // second start.
    back.Run(At(2026, 10, 25, 2, 0, 5), 10, 366);
    EXPECT_EQ(back.starts.size(), 1u);
}

// A moment stepped over at midnight belongs to the day it was scheduled for, not to the day of the
// tick. Recording the tick's date instead would block the start due later on the new day.
TEST(ScheduleDecisionTest, MidnightWrapStartsForTheDayItWasScheduled)
{
    Scheduler beforeMidnight(Daily(23, 59, 58));
    // Six seconds early is just outside the window; the next tick is four seconds after the moment
    // but in another minute, so the start counts as late.
    beforeMidnight.Tick(At(2026, 12, 31, 23, 59, 52));
    const ScheduleTickAnswer answer = beforeMidnight.Tick(At(2027, 1, 1, 0, 0, 2));
    EXPECT_TRUE(answer.startBackup);
    EXPECT_TRUE(answer.startLate);
    EXPECT_EQ(answer.scheduledDate, 20261231);
    beforeMidnight.Run(At(2027, 1, 1, 0, 0, 12), 10, 10);
    EXPECT_EQ(beforeMidnight.starts.size(), 1u);

    Scheduler atMidnight(Daily(0, 0, 0));
    // Four seconds early, but in the minute before and on the day before, so nothing starts yet.
    atMidnight.Tick(At(2026, 12, 31, 23, 59, 56));
    const ScheduleTickAnswer next = atMidnight.Tick(At(2027, 1, 1, 0, 0, 6));
    EXPECT_TRUE(next.startBackup);
    EXPECT_EQ(next.scheduledDate, 20270101);
}

// The first tick comes two seconds after the window has closed. With no earlier tick to compare
// with, the moment cannot count as stepped over, so starting the program after the scheduled time
// does not launch a backup.
TEST(ScheduleDecisionTest, MomentsBeforeTheFirstTickAreNotMadeUp)
{
    Scheduler scheduler(Daily(14, 30, 0));
    scheduler.Run(At(2026, 6, 10, 14, 30, 7), 10, 30);
    EXPECT_TRUE(scheduler.starts.empty());
}

TEST(ScheduleDecisionTest, AnActiveJobSkipsTheMomentAndArmsNothing)
{
    // A job runs through the whole window: logged as skipped once, nothing starts after it ends.
    Scheduler running(Daily(14, 30, 30));
    // The tick at 14:30:30 records the skip, and the later ticks find the date used. The wake
    // timer is left unarmed until the job is over.
    running.Run(At(2026, 6, 10, 14, 30, 0), 10, 6, true);
    EXPECT_EQ(running.arms, 0);
    running.Run(At(2026, 6, 10, 14, 31, 0), 10, 6);
    EXPECT_TRUE(running.starts.empty());
    EXPECT_EQ(running.skipped, 1);
    EXPECT_EQ(running.arms, 1);

    // A launched job that has not yet marked itself running counts as active, even past the window.
    Scheduler launched(Daily(14, 30, 30));
    launched.Tick(At(2026, 6, 10, 14, 30, 27));
    // The date was used by the start at 14:30:27, so the job it launched is not reported as a
    // reason for skipping.
    launched.Run(At(2026, 6, 10, 14, 30, 37), 10, 6, true);
    EXPECT_EQ(launched.starts.size(), 1u);
    EXPECT_EQ(launched.skipped, 0);

    // Stepped over while a job was active: skipped, not started late when the job ends.
    Scheduler stepped(Daily(14, 30, 30));
    stepped.Tick(At(2026, 6, 10, 14, 30, 20));
    stepped.Tick(At(2026, 6, 10, 14, 30, 40), true);
    stepped.Tick(At(2026, 6, 10, 14, 30, 50));
    EXPECT_TRUE(stepped.starts.empty());
    EXPECT_EQ(stepped.skipped, 1);
}

// While a dialog edits the schedule, the drives or the destinations, the tick starts and records
// nothing; a moment due meanwhile starts late at the first tick after the hold.
TEST(ScheduleDecisionTest, AHoldKeepsTheMomentDueUntilItEnds)
{
    struct Tick {
        int day, hour, minute, second;
        bool job;
        bool hold;
    };
    struct Case {
        const char* what;
        WORD hour, minute, second;
        std::vector<Tick> ticks;
        size_t starts;
        int late;
        int skipped;
        ScheduleDate date;
    };
    // The counts are totals over the row's ticks. The second row is not late because its hold ends
    // at 14:30:32, inside the window. The last two differ only after the hold: a job still active
    // at the first free tick skips the moment, while one that ended during the hold leaves it to
    // start late.
    const std::vector<Case> cases = {
        {"held across the start window", 14, 30, 30,
         {{10, 14, 30, 10, false, false}, {10, 14, 30, 20, false, true}, {10, 14, 30, 30, false, true},
          {10, 14, 30, 40, false, true}, {10, 14, 35, 0, false, true}, {10, 14, 35, 10, false, false},
          {10, 14, 35, 20, false, false}},
         1, 1, 0, 20260610},
        {"held in the window, released in it", 14, 30, 30,
         {{10, 14, 30, 20, false, false}, {10, 14, 30, 30, false, true}, {10, 14, 30, 32, false, false}},
         1, 0, 0, 20260610},
        {"held across midnight", 23, 59, 58,
         {{10, 23, 59, 40, false, false}, {10, 23, 59, 50, false, true}, {10, 23, 59, 58, false, true},
          {11, 0, 0, 10, false, true}, {11, 0, 2, 0, false, false}},
         1, 1, 0, 20260610},
        {"held while a job runs, the job still running after", 14, 30, 30,
         {{10, 14, 30, 10, false, false}, {10, 14, 30, 30, true, true}, {10, 14, 31, 0, true, true},
          {10, 14, 31, 10, true, false}, {10, 14, 31, 20, false, false}},
         0, 0, 1, 20260610},
        {"held while a job runs, the job over after", 14, 30, 30,
         {{10, 14, 30, 10, false, false}, {10, 14, 30, 30, true, true}, {10, 14, 31, 0, false, true},
          {10, 14, 31, 10, false, false}},
         1, 1, 0, 20260610},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scheduler scheduler(Daily(c.hour, c.minute, c.second));
        ScheduleDate date = 0;
        for (const Tick& t : c.ticks) {
            const ScheduleTickAnswer answer =
                scheduler.Tick(At(2026, 6, t.day, t.hour, t.minute, t.second), t.job, t.hold);
            // Even the wake timer stays as it was during a hold, since the schedule being edited
            // may not be final.
            if (t.hold) {
                EXPECT_TRUE(answer.held);
                EXPECT_FALSE(answer.startBackup);
                EXPECT_FALSE(answer.startSkipped);
                EXPECT_FALSE(answer.checkUpdates);
                EXPECT_EQ(answer.wake, WakeAction::Keep);
            }
            if (answer.startBackup || answer.startSkipped)
                date = answer.scheduledDate;
        }
        EXPECT_EQ(scheduler.starts.size(), c.starts);
        EXPECT_EQ(scheduler.late, c.late);
        EXPECT_EQ(scheduler.skipped, c.skipped);
        EXPECT_EQ(date, c.date);
    }
}

// The scheduled minute counts as over as soon as it begins, whatever the second: at 23:58:00 the
// wake time is already tomorrow's. The result can lie in the past, as at 23:57:10, and for a
// schedule at 00:02 it falls on the day before.
TEST(ScheduleDecisionTest, WakeTimeIsFiveMinutesBeforeTheNextScheduledMinute)
{
    struct Case {
        SYSTEMTIME now;
        WORD hour;
        WORD minute;
        const char* wake;
    };
    const Case cases[] = {
        {At(2026, 6, 10, 12, 0, 30), 23, 58, "2026-06-10 23:53:00"},
        {At(2026, 6, 10, 23, 57, 10), 23, 58, "2026-06-10 23:53:00"},
        {At(2026, 6, 10, 23, 58, 0), 23, 58, "2026-06-11 23:53:00"},
        {At(2026, 6, 10, 23, 58, 59), 23, 58, "2026-06-11 23:53:00"},
        {At(2026, 6, 10, 23, 59, 40), 23, 58, "2026-06-11 23:53:00"},
        {At(2026, 6, 10, 23, 59, 0), 0, 2, "2026-06-10 23:57:00"},
        {At(2026, 12, 31, 22, 0, 0), 0, 2, "2026-12-31 23:57:00"},
        {At(2026, 6, 10, 14, 30, 0), 14, 30, "2026-06-11 14:25:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.now));
        EXPECT_EQ(Text(WakeTimeFor(c.now, c.hour, c.minute)), c.wake);
    }
}

TEST(ScheduleDecisionTest, WakeTimerFollowsTheNextScheduledMoment)
{
    Scheduler scheduler(Daily(23, 58, 0));
    // Armed once on the first tick, then left alone while it is armed for the right moment.
    scheduler.Run(At(2026, 6, 10, 23, 50, 0), 10, 6);
    EXPECT_EQ(scheduler.arms, 1);
    ASSERT_TRUE(scheduler.state.wakeArmedFor);
    EXPECT_EQ(Text(*scheduler.state.wakeArmedFor), "2026-06-10 23:53:00");

    // The scheduled minute begins: armed again for tomorrow.
    scheduler.Run(At(2026, 6, 10, 23, 58, 0), 10, 6);
    // The first tick of this run both starts the backup and moves the timer on.
    EXPECT_EQ(scheduler.arms, 2);
    EXPECT_EQ(Text(*scheduler.state.wakeArmedFor), "2026-06-11 23:53:00");
    EXPECT_EQ(scheduler.starts.size(), 1u);

    // A schedule change re-arms it for the new time.
    scheduler.state.schedule.hour = 6;
    scheduler.state.schedule.minute = 15;
    scheduler.Tick(At(2026, 6, 11, 0, 0, 0));
    EXPECT_EQ(scheduler.arms, 3);
    EXPECT_EQ(Text(*scheduler.state.wakeArmedFor), "2026-06-11 06:10:00");

    // The schedule switched off cancels it, once.
    scheduler.state.schedule.dailyBackup = false;
    scheduler.Run(At(2026, 6, 11, 0, 1, 0), 10, 3);
    // After the first cancel no armed time is left in the state, so the two later ticks have
    // nothing to cancel.
    EXPECT_EQ(scheduler.cancels, 1);
    EXPECT_FALSE(scheduler.state.wakeArmedFor);
}

TEST(ScheduleDecisionTest, WakeTimerIsReArmedAfterAMissedStart)
{
    // The program starts after today's moment: nothing starts, and the timer is armed for tomorrow.
    Scheduler scheduler(Daily(8, 0, 0));
    scheduler.Run(At(2026, 6, 10, 8, 0, 20), 10, 3);
    EXPECT_TRUE(scheduler.starts.empty());
    ASSERT_TRUE(scheduler.state.wakeArmedFor);
    EXPECT_EQ(Text(*scheduler.state.wakeArmedFor), "2026-06-11 07:55:00");

    // Sleep without wake-up over tomorrow's moment: the late start and the timer for the day after.
    scheduler.Tick(At(2026, 6, 11, 9, 12, 0));
    EXPECT_EQ(scheduler.starts.size(), 1u);
    EXPECT_EQ(Text(*scheduler.state.wakeArmedFor), "2026-06-12 07:55:00");
}

// The check keeps the scheduled second and has a window and a recorded date of its own. Its minute
// wraps around midnight, so a schedule at 00:02 is checked at 23:57 on the day before.
TEST(ScheduleDecisionTest, UpdateCheckFiveMinutesBeforeTheScheduleOncePerDate)
{
    struct Case {
        WORD hour;
        WORD minute;
        WORD checkHour;
        WORD checkMinute;
    };
    const Case cases[] = {{0, 2, 23, 57}, {14, 30, 14, 25}, {10, 5, 10, 0}, {10, 4, 9, 59}, {0, 0, 23, 55}};
    for (const Case& c : cases) {
        WORD hour = 0;
        WORD minute = 0;
        UpdateCheckMinute(c.hour, c.minute, hour, minute);
        EXPECT_EQ(hour, c.checkHour);
        EXPECT_EQ(minute, c.checkMinute);
    }

    // Daily schedule off, automatic updates on: the check still runs, once per date.
    ScheduleSettings updatesOnly = Daily(0, 2, 30);
    updatesOnly.dailyBackup = false;
    updatesOnly.autoUpdate = true;
    Scheduler scheduler(updatesOnly);
    scheduler.Run(At(2026, 6, 10, 23, 56, 0), 1, 180);
    ASSERT_EQ(scheduler.checks.size(), 1u);
    // The scheduled second is 30, so the window opens at 23:57:25.
    EXPECT_EQ(Text(scheduler.checks[0]), "2026-06-10 23:57:25");
    EXPECT_TRUE(scheduler.starts.empty());
    // The wake timer serves the daily backup; automatic updates alone do not arm it.
    EXPECT_EQ(scheduler.arms, 0);

    ScheduleSettings beta = Daily(14, 30, 0);
    beta.betaUpdates = true;
    Scheduler betaOnly(beta);
    betaOnly.Run(At(2026, 6, 10, 14, 24, 50), 4, 10);
    ASSERT_EQ(betaOnly.checks.size(), 1u);
    // The tick at 14:24:58 is only two seconds early but in the wrong minute, so the next one,
    // four seconds on, runs the check.
    EXPECT_EQ(Text(betaOnly.checks[0]), "2026-06-10 14:25:02");

    Scheduler none(Daily(14, 30, 0));
    none.Run(At(2026, 6, 10, 14, 24, 50), 4, 10);
    EXPECT_TRUE(none.checks.empty());
}

TEST(ScheduleDecisionTest, ScheduleComesFromTheOptions)
{
    XOptions options;
    options.dailyBackup = 0;
    options.autoUpdate = 0;
    options.betaUpdates = 1;
    options.scheduleTime.wHour = 21;
    options.scheduleTime.wMinute = 7;
    options.scheduleTime.wSecond = 44;
    const ScheduleSettings schedule = ScheduleFromOptions(options);
    EXPECT_FALSE(schedule.dailyBackup);
    EXPECT_FALSE(schedule.autoUpdate);
    EXPECT_TRUE(schedule.betaUpdates);
    EXPECT_EQ(schedule.hour, 21);
    EXPECT_EQ(schedule.minute, 7);
    EXPECT_EQ(schedule.second, 44);
}

// Midnight is the time that hour 24 would turn into if it were wrapped, so a decision that wraps
// instead of rejecting would start here. A wake time is armed beforehand to give the decision
// something to cancel.
TEST(ScheduleDecisionTest, AnImpossibleScheduledTimeStartsNothingAndDisarms)
{
    ScheduleTickInput input;
    input.schedule = Daily(24, 0, 0);
    input.schedule.autoUpdate = true;
    input.now = At(2026, 6, 10, 0, 0, 0);
    input.wakeArmedFor = At(2026, 6, 10, 7, 55, 0);
    const ScheduleTickAnswer answer = DecideScheduleTick(input);
    EXPECT_FALSE(answer.startBackup);
    EXPECT_FALSE(answer.checkUpdates);
    EXPECT_EQ(answer.wake, WakeAction::Cancel);
}
