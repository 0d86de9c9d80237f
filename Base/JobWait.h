#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>

class WakeSignal;

// How a wait ended.
enum class WaitEnd {
    Ready,     // what was waited for holds
    JobEnded,  // the watched job failed or was aborted
    PeerEnded, // the other side ended without making it hold
    TimedOut,  // the limit passed
};

// The one wait of the engine's threads. It sleeps until `ready` holds, looking again whenever the
// wake event or wake signal is set and at least once a slice, and it always comes back when the job it watches
// has failed or was aborted, when the other side has ended, or when its limit has passed, so no
// thread waits on a partner that is gone. A limit that measures the other side's progress can
// leave time spent paused out. Built and used on one thread; the flags it reads are atomics.
class JobWait {
public:
    static constexpr uint32_t kNoLimit = 0xFFFFFFFF;

    // Looks again as soon as `event` is set (an auto-reset event of the other side).
    JobWait& WakeOn(HANDLE event);
    // Looks again as soon as `signal` is set: for partners inside this process, whose wake-ups
    // need no event.
    JobWait& WakeOn(const WakeSignal& signal);
    // The longest sleep between two looks (100 ms unless set).
    JobWait& Slice(uint32_t milliseconds);
    // Gives up after `milliseconds`; with `pausesCount` false, time spent paused is not counted.
    JobWait& Limit(uint32_t milliseconds, bool pausesCount = true);
    // Watches this failed flag instead of the current job's (read from g_Inventory at each look).
    JobWait& WatchFailed(const std::atomic<uint8_t>* failed);
    // Watches no job: for waits outside any job (start-up, the restore explorer's load).
    JobWait& IgnoreJob();
    // Ends the wait once the other side has ended; `ready` is asked once more first.
    JobWait& PeerEnded(std::function<bool()> ended);
    // Called with true just before each sleep and false after it; `ready` is asked again after
    // the announcement, so a side that wakes only announced waiters is never missed.
    JobWait& Announce(std::function<void(bool waiting)> announce);
    // Sleeps by calling `sleep` with the slice instead of waiting on the wake event: for waits on
    // something that can be waited on directly (a socket's room to write), which then end the
    // moment it holds rather than at the next look.
    JobWait& SleepBy(std::function<void(uint32_t milliseconds)> sleep);

    WaitEnd Until(const std::function<bool()>& ready) const;

private:
    bool JobHasEnded() const;
    void Sleep(uint32_t milliseconds, const std::function<bool()>& ready, uint64_t seen) const;
    void SleepOnWake(uint32_t milliseconds, uint64_t seen) const;

    HANDLE wake_ = nullptr;
    const WakeSignal* signal_ = nullptr;
    uint32_t slice_ = 100;
    uint32_t limit_ = kNoLimit;
    bool pausesCount_ = true;
    bool watchJob_ = true;
    const std::atomic<uint8_t>* failed_ = nullptr;
    std::function<bool()> peerEnded_;
    std::function<void(bool)> announce_;
    std::function<void(uint32_t)> sleep_;
};

// True when the current job (g_Inventory) has failed, or an abort was asked while paused.
bool CurrentJobEnded();
