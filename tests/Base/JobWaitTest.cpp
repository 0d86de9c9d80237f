#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Base/JobFlags.h"
#include "Base/JobWait.h"
#include "Base/ScopedHandle.h"
#include "Base/WakeSignal.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Milliseconds since `start`.
uint64_t Since(ULONGLONG start)
{
    return GetTickCount64() - start;
}

class JobWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inventory_ = std::make_unique<XInventory>();
        g_Inventory = inventory_.get();
    }
    void TearDown() override
    {
        g_Inventory = nullptr;
        g_Paused = 0;
        g_AbortRequested = 0;
    }
    // Runs `act` on another thread after `delay` milliseconds.
    std::thread Later(uint32_t delay, std::function<void()> act)
    {
        return std::thread([delay, act] {
            Sleep(delay);
            act();
        });
    }
    std::unique_ptr<XInventory> inventory_;
};

TEST_F(JobWaitTest, EndsAsSoonAsTheOtherSideSignals)
{
    const ScopedHandle event = MakeAutoResetEvent();
    std::atomic<bool> ready{false};
    std::thread other = Later(50, [&] {
        ready = true;
        SetEvent(event.Get());
    });
    const ULONGLONG start = GetTickCount64();
    // A slice far longer than the test: only the event can end the wait early.
    EXPECT_EQ(JobWait().WakeOn(event.Get()).Slice(60000).Until([&] { return ready.load(); }), WaitEnd::Ready);
    EXPECT_LT(Since(start), 30000u);
    other.join();
    EXPECT_EQ(JobWait().Until([] { return true; }), WaitEnd::Ready) << "no sleep when it holds already";
}

// The same with a partner inside the process, which wakes the wait by a signal, not an event; and a
// set that comes after the wait last looked, before it sleeps, is not lost: the look itself sets
// it here, as the other side may just then.
TEST_F(JobWaitTest, ASignalFromInsideTheProcessEndsTheWaitAndIsNeverMissed)
{
    WakeSignal signal;
    std::atomic<bool> ready{false};
    std::thread other = Later(50, [&] {
        ready = true;
        signal.Set();
    });
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(JobWait().WakeOn(signal).Slice(60000).Until([&] { return ready.load(); }), WaitEnd::Ready);
    EXPECT_LT(Since(start), 30000u);
    other.join();

    bool moved = false;
    start = GetTickCount64();
    const WaitEnd end = JobWait().WakeOn(signal).Slice(60000).Until([&] {
        if (moved)
            return true;
        moved = true;
        signal.Set(); // the other side moves right after this look
        return false;
    });
    EXPECT_EQ(end, WaitEnd::Ready);
    EXPECT_LT(Since(start), 30000u) << "the set between the look and the sleep woke it";
}

TEST(WakeSignalTest, ASleepEndsOnASetOrAfterItsTimeAndASetBeforeItCounts)
{
    WakeSignal signal;
    const uint64_t seen = signal.Count();
    signal.Set();
    ULONGLONG start = GetTickCount64();
    signal.SleepUnless(seen, 60000);
    EXPECT_LT(Since(start), 30000u) << "set after the count was read: no sleep";
    EXPECT_EQ(signal.Count(), seen + 1);

    start = GetTickCount64();
    signal.SleepUnless(signal.Count(), 150);
    EXPECT_GE(Since(start), 140u) << "nothing set: the whole time";

    // Several sleepers are all woken by one set.
    std::atomic<int> woken{0};
    const uint64_t before = signal.Count();
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 3; ++i)
        sleepers.emplace_back([&] {
            signal.SleepUnless(before, 60000);
            ++woken;
        });
    Sleep(50);
    start = GetTickCount64();
    signal.Set();
    for (std::thread& sleeper : sleepers)
        sleeper.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_LT(Since(start), 30000u);
}

// Each way a job can end stops a wait that would otherwise last for ever.
TEST_F(JobWaitTest, EveryWayTheJobEndsEndsTheWait)
{
    std::atomic<uint8_t> ownFlag{0};
    struct Case {
        const char* what;
        std::function<void()> end;
        bool ownFlagWatched;
    };
    const Case cases[] = {
        {"the current job fails", [&] { inventory_->statistics.failed = 1; }, false},
        {"abort while paused", [] { g_Paused = 1; g_AbortRequested = 1; }, false},
        {"the watched flag is set", [&] { ownFlag = 1; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inventory_->statistics.failed = 0;
        ownFlag = 0;
        g_Paused = 0;
        g_AbortRequested = 0;
        std::thread other = Later(50, c.end);
        JobWait wait;
        wait.Slice(20);
        if (c.ownFlagWatched)
            wait.WatchFailed(&ownFlag);
        EXPECT_EQ(wait.Until([] { return false; }), WaitEnd::JobEnded);
        other.join();
    }
}

TEST_F(JobWaitTest, APeerThatEndedEndsTheWaitUnlessItsWorkIsThere)
{
    std::atomic<bool> ended{false};
    std::atomic<bool> ready{false};
    std::thread other = Later(50, [&] { ended = true; });
    EXPECT_EQ(JobWait().Slice(10).PeerEnded([&] { return ended.load(); }).Until([&] { return ready.load(); }),
              WaitEnd::PeerEnded);
    other.join();
    // The peer's last act may be to make it hold: that is asked once more.
    int asked = 0;
    EXPECT_EQ(JobWait().PeerEnded([] { return true; }).Until([&] { return ++asked > 1; }), WaitEnd::Ready);
}

TEST_F(JobWaitTest, ALimitEndsTheWaitAndPausesCanBeLeftOut)
{
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(JobWait().Slice(10).Limit(200).Until([] { return false; }), WaitEnd::TimedOut);
    EXPECT_GE(Since(start), 190u);

    // Paused for the first 600 ms: a 200 ms limit of progress runs out only after the pause.
    g_Paused = 1;
    std::thread resume = Later(600, [] { g_Paused = 0; });
    start = GetTickCount64();
    EXPECT_EQ(JobWait().Slice(10).Limit(200, false).Until([] { return false; }), WaitEnd::TimedOut);
    EXPECT_GE(Since(start), 750u);
    resume.join();

    // Counted while paused, the same limit runs out although the pause never ends.
    g_Paused = 1;
    EXPECT_EQ(JobWait().Slice(10).Limit(200, true).Until([] { return false; }), WaitEnd::TimedOut);
    g_Paused = 0;
}

TEST_F(JobWaitTest, AWaitOutsideAnyJobIgnoresTheJobsFlag)
{
    inventory_->statistics.failed = 1;
    EXPECT_EQ(JobWait().IgnoreJob().Slice(10).Limit(100).Until([] { return false; }), WaitEnd::TimedOut);
    EXPECT_EQ(JobWait().Slice(10).Limit(100).Until([] { return false; }), WaitEnd::JobEnded);
    g_Inventory = nullptr;
    EXPECT_EQ(JobWait().Slice(10).Limit(100).Until([] { return false; }), WaitEnd::TimedOut)
        << "no job object: nothing has failed";
}

// A side that wakes only announced waiters must never be missed: `ready` is asked again after the
// announcement, before the sleep.
TEST_F(JobWaitTest, TheAnnouncementIsFollowedByAnotherLook)
{
    bool ready = false;
    int announcements = 0;
    const ULONGLONG start = GetTickCount64();
    const WaitEnd end = JobWait()
                            .Slice(60000)
                            .Announce([&](bool waiting) {
                                ++announcements;
                                if (waiting)
                                    ready = true; // what the other side did just then
                            })
                            .Until([&] { return ready; });
    EXPECT_EQ(end, WaitEnd::Ready);
    EXPECT_EQ(announcements, 2) << "announced, then withdrawn";
    EXPECT_LT(Since(start), 30000u) << "it did not sleep the slice";
}

// A wait that sleeps by its own call (a writer in the socket's readiness) ends when that call
// returns with the thing done, not at the end of the slice, and never waits on the wake event.
TEST_F(JobWaitTest, AWaitThatSleepsByACallEndsWhenTheCallReturns)
{
    const ScopedHandle neverSet = MakeAutoResetEvent();
    const ScopedHandle room = MakeAutoResetEvent();
    std::atomic<bool> ready{false};
    std::thread other = Later(50, [&] {
        ready = true;
        SetEvent(room.Get());
    });
    uint32_t asked = 0;
    const ULONGLONG start = GetTickCount64();
    const WaitEnd end = JobWait()
                            .WakeOn(neverSet.Get())
                            .Slice(60000)
                            .SleepBy([&](uint32_t milliseconds) {
                                asked = milliseconds;
                                WaitForSingleObject(room.Get(), milliseconds);
                            })
                            .Until([&] { return ready.load(); });
    other.join();
    EXPECT_EQ(end, WaitEnd::Ready);
    EXPECT_EQ(asked, 60000u) << "the call is given the slice";
    EXPECT_LT(Since(start), 30000u);
}

} // namespace
