#pragma once
#include <windows.h>

// Our layer over the waitable timer that wakes the computer for the daily backup: one timer named
// "ORVEL_SLEEP_TIMER", armed once at an absolute time with wake-up and without a period, and
// cancelled. On hardware without wake support Windows arms it all the same and reports
// ERROR_NOT_SUPPORTED; Wine arms it (it fires) and reports ERROR_TIMER_RESUME_IGNORED. Both arm a
// timer that wakes nothing, which the caller logs.
//
// Tests install a double of their own (WakeTimerScope). User-interface thread only.

enum class WakeArming {
    Armed,
    // The timer is armed but cannot wake the computer.
    ArmedWithoutWake,
    Failed,
};

// What a SetWaitableTimer with wake-up that returned `result` with `lastError` means.
WakeArming ClassifyWakeArming(BOOL result, DWORD lastError);

class WakeTimer {
public:
    virtual ~WakeTimer() = default;
    // Makes the timer (or opens it when it exists); false when it could not be made.
    virtual bool Create() = 0;
    // Arms the timer made by Create for `dueUtc`, with wake-up, once.
    virtual WakeArming Arm(const FILETIME& dueUtc) = 0;
    // Cancels the timer and lets it go; nothing when none was made.
    virtual void Cancel() = 0;
    // True while a timer made by Create is held.
    virtual bool Exists() const = 0;
};

// The system's timer.
WakeTimer& SystemWakeTimer();

// The layer in use: the one a test installed, else the system's.
WakeTimer& WakeTimers();

// Installs a layer (a test's double) for its lifetime; the previous one comes back afterwards.
class WakeTimerScope {
public:
    explicit WakeTimerScope(WakeTimer& layer);
    ~WakeTimerScope();
    WakeTimerScope(const WakeTimerScope&) = delete;
    WakeTimerScope& operator=(const WakeTimerScope&) = delete;

private:
    WakeTimer* previous_;
};
