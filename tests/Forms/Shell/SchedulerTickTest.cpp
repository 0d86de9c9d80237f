/*
 * Drives the scheduler through a real frame window: each test sets the clock, sends the timer
 * message and then looks at the launch count, the log and the wake timer. The options and the
 * scheduler's memory are global, so the fixture sets them up afresh for each test and resets the
 * scheduler afterwards. The first group uses the system's named timer, while the second puts a
 * recording layer in its place to see exact due times and to simulate a failed arming.
 */
#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Forms/Shell/RegisterMainClasses.h"
#include "Forms/Shell/SchedulerTick.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellResources.h"
#include "Forms/Shell/ShellState.h"
#include "Util/Jobs/JobLaunch.h"
#include "Class/JobState.h"
#include "Platform/WakeTimer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingWakeTimer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

SYSTEMTIME At(WORD hour, WORD minute, WORD second, WORD day = 10)
{
    SYSTEMTIME time = {};
    time.wYear = 2026;
    time.wMonth = 6;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

// Counts lines, not occurrences, so a message logged twice counts as two only when it fills two
// lines.
int CountContaining(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// Looks the timer up by name, as another process would. The handle has to be closed again: a named
// kernel object lives as long as any handle to it is open, so a leaked one would make later
// lookups succeed after a cancel.
bool WakeTimerExists()
{
    const HANDLE timer = OpenWaitableTimerW(SYNCHRONIZE, FALSE, L"ORVEL_SLEEP_TIMER");
    if (timer == nullptr)
        return false;
    CloseHandle(timer);
    return true;
}

std::wstring LogPath(const wchar_t* name)
{
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    return std::wstring(folder) + L"\\" + name;
}

// The frame window with the scheduler's clock set by the test and its launch counted.
class SchedulerTickTest : public ::testing::Test {
protected:
    // Resources and window classes come first because creating the frame needs its class. The
    // clock and the launch are replaced before the window exists, so a tick of the new window
    // cannot read the real time or launch a real job.
    void SetUp() override
    {
        LoadShellResources(GetModuleHandleW(nullptr));
        RegisterMainClasses(GetModuleHandleW(nullptr));
        ResetScheduler();
        // A scheduled backup needs a job state to start with.
        ReplaceInventory(std::make_shared<XInventory>());
        SetSchedulerClock([this] { return now_; });
        // Reporting success lets the tick go on as if a job had been launched, while only the
        // counter changes.
        SetScheduledLaunch([this] {
            ++launches_;
            return true;
        });
        g_Options.dailyBackup = 1;
        g_Options.autoUpdate = 0;
        g_Options.betaUpdates = 0;
        g_Options.scheduleTime = At(14, 30, 0);
        frame_ = CreateWindowExW(0, L"ORVEL_TRANSPARENT", L"Orvel Backup", WS_OVERLAPPEDWINDOW, 60, 40, 700, 600,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        // When this fails the test body is skipped but TearDown still runs, which is why it checks
        // the window before destroying it.
        ASSERT_NE(frame_, nullptr) << "windows need a display (DISPLAY)";
    }

    void TearDown() override
    {
        if (IsWindow(frame_))
            DestroyWindow(frame_);
        ResetScheduler();
        // Both replacements capture this fixture, which is destroyed after the test, so they must
        // not stay installed.
        SetSchedulerClock(nullptr);
        SetScheduledLaunch(nullptr);
    }

    // The clock is set before the message because the handler reads it. SendMessageW returns after
    // the window procedure has run, so the results can be checked at once without waiting for a
    // real timer.
    void TickAt(const SYSTEMTIME& now)
    {
        now_ = now;
        SendMessageW(frame_, WM_TIMER, IDT_SCHEDULER, 0);
    }

    HWND frame_ = nullptr;
    SYSTEMTIME now_ = {};
    int launches_ = 0;
};

TEST_F(SchedulerTickTest, TheScheduledSecondLaunchesOneBackup)
{
    LogCapture capture(LogPath(L"scheduler-start.log"));
    TickAt(At(14, 29, 50));
    EXPECT_EQ(launches_, 0);
    TickAt(At(14, 30, 0));
    EXPECT_EQ(launches_, 1);
    // Still inside the window, so only the date already used prevents a second launch.
    TickAt(At(14, 30, 4));
    TickAt(At(14, 30, 14));
    EXPECT_EQ(launches_, 1);
    EXPECT_EQ(CountContaining(capture.Messages(), "starts late"), 0);
}

TEST_F(SchedulerTickTest, AWindowSteppedOverLaunchesLate)
{
    LogCapture capture(LogPath(L"scheduler-late.log"));
    // Three seconds early but in the minute before, and the next tick is seven seconds after the
    // moment, so neither is in the window.
    TickAt(At(14, 29, 57));
    TickAt(At(14, 30, 7));
    EXPECT_EQ(launches_, 1);
    TickAt(At(14, 30, 17));
    EXPECT_EQ(launches_, 1);
    EXPECT_EQ(CountContaining(capture.Messages(), "The scheduled backup starts late."), 1);
}

TEST_F(SchedulerTickTest, ALaunchedJobSkipsTheScheduledBackup)
{
    LogCapture capture(LogPath(L"scheduler-skip.log"));
    // The claim alone makes a job count as active; no job runs here. It is given back before the
    // last tick to show that the skipped backup is not made up for, and so that it does not reach
    // later tests.
    ASSERT_TRUE(ClaimJobLaunch());
    TickAt(At(14, 29, 55));
    TickAt(At(14, 30, 2));
    ReleaseJobLaunch();
    TickAt(At(14, 30, 12));
    EXPECT_EQ(launches_, 0);
    EXPECT_EQ(CountContaining(capture.Messages(), "The scheduled backup is skipped: a job is running."), 1);
}

TEST_F(SchedulerTickTest, WakeTimerArmedOnceAndCancelledWithTheScheduleOff)
{
    LogCapture capture(LogPath(L"scheduler-wake.log"));
    for (WORD second = 0; second < 50; second += 10)
        TickAt(At(9, 0, second));
    EXPECT_TRUE(WakeTimerExists());
    // The messages are read before the schedule is switched off, so they cover the five ticks with
    // an unchanged schedule.
    const std::vector<std::string> armed = capture.Messages();
    EXPECT_EQ(CountContaining(armed, "Wakeup timer set for."), 1);
    EXPECT_EQ(CountContaining(armed, "Wakeup timer set for. Year 2026 Month 6 Day 10 Hour 14 Minute  25"), 1);

    g_Options.dailyBackup = 0;
    TickAt(At(9, 1, 0));
    EXPECT_FALSE(WakeTimerExists());

    LogCapture again(LogPath(L"scheduler-wake-again.log"));
    g_Options.dailyBackup = 1;
    // At 09:01:10 this time has already passed today, so the timer must be set for the next day.
    g_Options.scheduleTime = At(8, 0, 0);
    TickAt(At(9, 1, 10));
    EXPECT_TRUE(WakeTimerExists());
    EXPECT_EQ(CountContaining(again.Messages(), "Wakeup timer set for. Year 2026 Month 6 Day 11 Hour 7 Minute  55"), 1);
}

} // namespace

namespace {

// Armings are recorded in UTC while schedules are local. Converting with the machine's current
// time zone lets the tests compare plain hours wherever they run.
SYSTEMTIME LocalOf(const FILETIME& utc)
{
    SYSTEMTIME system = {};
    SYSTEMTIME local = {};
    FileTimeToSystemTime(&utc, &system);
    SystemTimeToTzSpecificLocalTime(nullptr, &system, &local);
    return local;
}

// The scheduler's wake timer through a recording layer.
class SchedulerWakeLayerTest : public SchedulerTickTest {
protected:
    void SetUp() override
    {
        SchedulerTickTest::SetUp();
        scope_ = std::make_unique<WakeTimerScope>(timer_);
    }
    void TearDown() override
    {
        // The base class resets the scheduler first, while the recording layer is still in place,
        // so a cancel made there does not reach the system timer.
        SchedulerTickTest::TearDown();
        scope_.reset();
    }

    RecordingWakeTimer timer_;
    // Declared after the timer it refers to, so it is destroyed before it.
    std::unique_ptr<WakeTimerScope> scope_;
};

TEST_F(SchedulerWakeLayerTest, ArmedOnceForFiveMinutesBeforeTheScheduledMinute)
{
    for (WORD second = 0; second < 60; second += 10)
        TickAt(At(9, 0, second));
    ASSERT_EQ(timer_.armings.size(), 1u);
    const SYSTEMTIME due = LocalOf(timer_.armings[0]);
    EXPECT_EQ(due.wDay, 10);
    EXPECT_EQ(due.wHour, 14);
    EXPECT_EQ(due.wMinute, 25);
}

// A failed arming has to be remembered like a successful one; otherwise each 10-second tick would
// try again and repeat the log line.
TEST_F(SchedulerWakeLayerTest, NoWakeSupportIsLoggedOnceAndNotRetried)
{
    for (const WakeArming answer : {WakeArming::ArmedWithoutWake, WakeArming::Failed}) {
        // Without the reset, the moment remembered from the first answer would keep the second one
        // from being tried.
        ResetScheduler();
        timer_.armings.clear();
        timer_.answer = answer;
        LogCapture capture(LogPath(L"scheduler-no-wake.log"));
        for (WORD second = 0; second < 60; second += 10)
            TickAt(At(9, 0, second));
        EXPECT_EQ(timer_.armings.size(), 1u);
        EXPECT_EQ(CountContaining(capture.Messages(), "Hardware does not support wakeup from sleep."), 1);
    }
}

TEST_F(SchedulerWakeLayerTest, ReArmedForAChangedScheduleAndCancelledWithTheScheduleOff)
{
    TickAt(At(9, 0, 0));
    g_Options.scheduleTime = At(20, 15, 0);
    TickAt(At(9, 0, 10));
    ASSERT_EQ(timer_.armings.size(), 2u);
    EXPECT_EQ(LocalOf(timer_.armings[1]).wHour, 20);
    EXPECT_EQ(LocalOf(timer_.armings[1]).wMinute, 10);
    // Earlier steps may already have cancelled, so the test looks for an increase and not for a
    // fixed count.
    const int cancelled = timer_.cancellations;
    g_Options.dailyBackup = 0;
    TickAt(At(9, 0, 20));
    EXPECT_GT(timer_.cancellations, cancelled);
    EXPECT_FALSE(timer_.Exists());
}

} // namespace
