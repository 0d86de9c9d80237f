#include "Base/WakeSignal.h"

void WakeSignal::Set()
{
    // The count changes under the lock, so a sleeper that compared it under the lock and found it
    // unchanged is already asleep on the condition when this wakes it.
    AcquireSRWLockExclusive(&lock_);
    count_.fetch_add(1, std::memory_order_acq_rel);
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&set_);
}

void WakeSignal::SleepUnless(uint64_t seen, uint32_t milliseconds) const
{
    const ULONGLONG start = GetTickCount64();
    AcquireSRWLockExclusive(&lock_);
    // A wake-up of the condition that came without a Set (the system allows them) sleeps again for
    // what is left of the time.
    for (;;) {
        if (count_.load(std::memory_order_acquire) != seen)
            break;
        const ULONGLONG spent = GetTickCount64() - start;
        if (spent >= milliseconds)
            break;
        if (!SleepConditionVariableSRW(&set_, &lock_, static_cast<DWORD>(milliseconds - spent), 0))
            break; // timed out
    }
    ReleaseSRWLockExclusive(&lock_);
}
