#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

// The wake-up one thread gives another that sleeps until something it shares with it changes: an
// auto-reset event's part in a wait, without an event. The sleep and the wake are the system's
// slim lock and condition variable, which stay inside the process; under Wine every event
// operation and every wait on one is a round trip to its server (a hand-off between two threads
// measured 236 microseconds by events, 13 by these). Any thread may set it; any number may sleep.
class WakeSignal {
public:
    WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // How often it was set so far: read before looking at what is waited for, then passed to
    // SleepUnless, so a wake-up between the look and the sleep is never missed.
    uint64_t Count() const { return count_.load(std::memory_order_acquire); }
    // Wakes every sleeper, and every later SleepUnless given a count read before this.
    void Set();
    // Sleeps until the signal is set after `seen` was read, or `milliseconds` have passed.
    void SleepUnless(uint64_t seen, uint32_t milliseconds) const;

private:
    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    mutable CONDITION_VARIABLE set_ = CONDITION_VARIABLE_INIT;
    std::atomic<uint64_t> count_{0};
};
