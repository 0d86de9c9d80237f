#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "Base/ScopedHandle.h"

// One protection of the history folders (and of the Temp folder beside them) at a time across
// every copy of the program in every session of the machine (two accounts signed in, or the
// schedule's start in one session and a person's in another): a mutex in the global namespace, made
// with a list for SYSTEM and the Administrators alone, so that an ordinary account can neither make
// it first nor open and hold it. A file in the working folder would not do: whoever can write there
// could plant, hold or link it.
extern const wchar_t kHistoryLockName[];

class HistoryProtectionLock {
public:
    // Waits for the lock (the engine's wait, with no job) at most `limitMs`.
    explicit HistoryProtectionLock(uint32_t limitMs);
    ~HistoryProtectionLock();
    HistoryProtectionLock(const HistoryProtectionLock&) = delete;
    HistoryProtectionLock& operator=(const HistoryProtectionLock&) = delete;

    bool Held() const { return held_; }
    // Why it is not held, for the log.
    const std::wstring& Failure() const { return failure_; }

private:
    ScopedHandle mutex_;
    bool held_ = false;
    std::wstring failure_;
};
