#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "Base/ScopedHandle.h"

// One protection of the history folders (and of the Temp folder beside them) at a time across
// every copy of the program: a mutex made with a list for SYSTEM and the Administrators alone.
//
// Where the system offers private namespaces, the mutex lives in one whose boundary is the
// Administrators group: only a token in which that group is enabled (an elevated administrator's,
// SYSTEM's; not an ordinary account's nor a non-elevated administrator's, where the group is for
// denial only) can make or open the namespace, so no other account can make the name first. Where
// it does not (Wine 8 exports neither CreatePrivateNamespaceW nor AddSIDToBoundaryDescriptor), the
// calls are looked up at run time and the mutex lives in the global namespace, which any account
// can take first: a name found there that is not the program's own (Base/AdminOnlyAccess.h,
// HandleKeptForAdministrators) is refused, said as held by another owner. A file in the working
// folder would not do: whoever can write there could plant, hold or link it.
extern const wchar_t kHistoryLockName[];

// The name the lock takes in the global namespace: kHistoryLockName, unless a test program gave one of
// its own (a literal, kept for the life of the process) so that holding it as another owner would, or
// as another copy of the program, stops no other test program's protection in the shared prefix.
const wchar_t* HistoryLockGlobalName();
void UseHistoryLockNameForTests(const wchar_t* name);

class HistoryProtectionLock {
public:
    // Waits for the lock (the engine's wait, with no job) at most `limitMs`.
    explicit HistoryProtectionLock(uint32_t limitMs);
    ~HistoryProtectionLock();
    HistoryProtectionLock(const HistoryProtectionLock&) = delete;
    HistoryProtectionLock& operator=(const HistoryProtectionLock&) = delete;

    bool Held() const { return held_; }
    // Its name is held by another owner: the lock can't be had while that lasts.
    bool TakenByAnother() const { return takenByAnother_; }
    // Why it is not held, for the log.
    const std::wstring& Failure() const { return failure_; }

private:
    ScopedHandle mutex_;
    bool held_ = false;
    bool takenByAnother_ = false;
    std::wstring failure_;
};

// Where the lock lives in this process: a private namespace for the Administrators, or the global
// namespace where the system has none.
enum class LockNamespace { Private, Global };
LockNamespace HistoryLockNamespace();
