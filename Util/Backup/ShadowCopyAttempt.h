#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Util/Backup/ShadowCopySet.h"

class XInventory;

// One start of the shadow-copy thread, shared by the job side and the thread. Whichever side
// moves `state` away from Creating first decides the attempt: the thread (Done: the job will hear
// of it through "CreateSCDone") or the job after both waits (Abandoned: nobody hears of it again).
struct ShadowCopyAttempt {
    enum State { Creating, Done, Abandoned };
    std::atomic<int> state{Creating};
    std::shared_ptr<XInventory> job;
    // The image files this attempt wrote onto live volumes and has not deleted yet.
    std::vector<std::wstring> images;
    // The members the filter dropped; the job hears of them once the attempt is decided.
    std::vector<DroppedTarget> dropped;

    bool Decide(State outcome)
    {
        int expected = Creating;
        return state.compare_exchange_strong(expected, outcome);
    }
};

// The three events, made on first use and kept for the life of the process.
struct ShadowCopyEvents {
    HANDLE created;
    HANDLE release;
    HANDLE released;
};
const ShadowCopyEvents& ShadowEvents();

// Held from the set's filtering until the attempt is decided, and until an abandoned or failed
// attempt has released its set: the next creation never starts before an abandoned one is cleaned
// up, so nobody releases a set that is not their own.
std::mutex& ShadowCreationLock();

// Threads that have signalled a successful creation and wait for "ReleaseSC".
extern std::atomic<int> g_ShadowThreadsAwaitingRelease;
extern std::atomic<int> g_ShadowThreadsRunning;

// The thread's body; true after a release, false after a failure or an abandoned creation.
bool StartShadowCopy(ShadowCopyAttempt& attempt);
