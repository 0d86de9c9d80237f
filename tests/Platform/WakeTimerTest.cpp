/*
 * Checks how arming reports are classified, takes the system's timer through one real cycle of
 * create, arm, fire and cancel, and shows that a scope swaps the layer in use. The cycle watches
 * the timer through a second handle and waits in real time, so it takes a few seconds.
 */
#include <gtest/gtest.h>

#include "Platform/WakeTimer.h"

namespace {

TEST(WakeTimerTest, WhatAnArmingReportMeans)
{
    // The BOOL decides first: FALSE means Failed whatever the error says, even ERROR_SUCCESS. Only
    // after TRUE does the last error tell a full arming from one without wake-up.
    const struct {
        BOOL result;
        DWORD lastError;
        WakeArming meaning;
    } cases[] = {
        {TRUE, ERROR_SUCCESS, WakeArming::Armed},
        // Wine: armed, fires, wakes nothing (ERROR_TIMER_RESUME_IGNORED).
        {TRUE, 722, WakeArming::ArmedWithoutWake},
        // Windows on hardware without wake-up.
        {TRUE, ERROR_NOT_SUPPORTED, WakeArming::ArmedWithoutWake},
        {FALSE, ERROR_SUCCESS, WakeArming::Failed},
        {FALSE, 722, WakeArming::Failed},
        {FALSE, ERROR_INVALID_HANDLE, WakeArming::Failed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyWakeArming(c.result, c.lastError), c.meaning) << c.result << " " << c.lastError;
}

FILETIME UtcInMs(DWORD milliseconds)
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER due = {};
    due.LowPart = now.dwLowDateTime;
    due.HighPart = now.dwHighDateTime;
    // FILETIME counts units of 100 ns, so 300 ms adds 3,000,000. Without the widening cast the
    // product would wrap from about 430 seconds on.
    due.QuadPart += static_cast<ULONGLONG>(milliseconds) * 10000;
    return FILETIME{due.LowPart, due.HighPart};
}

// The system's timer is named, fires once at its due time (never again: no period) and can't be
// armed after its cancellation.
TEST(WakeTimerTest, TheSystemTimerFiresOnceAndGoesWithItsCancellation)
{
    WakeTimer& timer = SystemWakeTimer();
    ASSERT_TRUE(timer.Create());
    EXPECT_TRUE(timer.Exists());
    const HANDLE watch = OpenWaitableTimerW(SYNCHRONIZE, FALSE, L"ORVEL_SLEEP_TIMER");
    ASSERT_NE(watch, nullptr);
    EXPECT_NE(timer.Arm(UtcInMs(300)), WakeArming::Failed);
    EXPECT_EQ(WaitForSingleObject(watch, 5000), WAIT_OBJECT_0);
    // The wait above must have reset the timer; one that stayed signalled would end this wait at
    // once.
    EXPECT_EQ(WaitForSingleObject(watch, 2500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the timer fired again";
    CloseHandle(watch);
    timer.Cancel();
    EXPECT_FALSE(timer.Exists());
    EXPECT_EQ(timer.Arm(UtcInMs(300)), WakeArming::Failed);
}

// Installed layers are used while their scope lives.
TEST(WakeTimerTest, AScopeInstallsALayer)
{
    class Counting final : public WakeTimer {
    public:
        bool Create() override { return ++created > 0; }
        WakeArming Arm(const FILETIME&) override { return WakeArming::Armed; }
        void Cancel() override {}
        bool Exists() const override { return false; }
        int created = 0;
    } counting;
    {
        WakeTimerScope scope(counting);
        // Addresses are compared, so the very object must be installed, not a copy.
        EXPECT_EQ(&WakeTimers(), &counting);
    }
    EXPECT_EQ(&WakeTimers(), &SystemWakeTimer());
}

} // namespace
