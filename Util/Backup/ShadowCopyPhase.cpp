#include "Util/Backup/ShadowCopyPhase.h"

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/JobState.h"
#include "Base/Progress.h"
#include "Util/Backup/ShadowCopyAttempt.h"
#include "Base/ThreadGuard.h"
#include "VolumeShadow64/VssClient.h"

#include <process.h>

namespace {

const wchar_t kTooLong[] = L"The shadow copy service is taking too long...Waiting another 30 seconds.";
const wchar_t kNoAnswer[] = L"The shadow copy service did not respong within 1 minute. failing backup.";

HANDLE MakeNamedEvent(const wchar_t* name)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
    if (event == nullptr)
        XLOG(LogLevelError, L"DoShadowCopy", L"CreateEvent %s failed: %d\n", name, static_cast<int>(GetLastError()));
    return event;
}

// The first wait, the "taking too long" text, the second wait.
bool WaitTwice(HANDLE event, uint32_t waitMs)
{
    if (WaitForSingleObject(event, waitMs) == WAIT_OBJECT_0)
        return true;
    PostStatusText(kTooLong);
    return WaitForSingleObject(event, waitMs) == WAIT_OBJECT_0;
}

unsigned __stdcall ShadowCopyThread(void* parameter)
{
    std::unique_ptr<std::shared_ptr<ShadowCopyAttempt>> owned(static_cast<std::shared_ptr<ShadowCopyAttempt>*>(parameter));
    std::shared_ptr<ShadowCopyAttempt> attempt = *owned;
    bool released = false;
    // Whatever escapes the thread's own handling still ends the job's wait at once, unless the job
    // gave up on this attempt already.
    const auto failed = [&attempt] {
        if (attempt->Decide(ShadowCopyAttempt::Done)) {
            attempt->job->statistics.Fail(JOB_SHADOW_COPY_FAILED);
            SetEvent(ShadowEvents().created);
        }
    };
    RunThreadGuarded(L"StartShadowCopy", [&] { released = StartShadowCopy(*attempt); }, failed);
    --g_ShadowThreadsRunning;
    return released ? 1 : 0;
}

bool StartThread(const std::shared_ptr<ShadowCopyAttempt>& attempt)
{
    auto* parameter = new std::shared_ptr<ShadowCopyAttempt>(attempt);
    ++g_ShadowThreadsRunning;
    const uintptr_t thread = _beginthreadex(nullptr, 0, ShadowCopyThread, parameter, 0, nullptr);
    if (thread == 0) {
        --g_ShadowThreadsRunning;
        delete parameter;
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

} // namespace

std::atomic<int> g_ShadowThreadsAwaitingRelease{0};
std::atomic<int> g_ShadowThreadsRunning{0};

const ShadowCopyEvents& ShadowEvents()
{
    static const ShadowCopyEvents events = {MakeNamedEvent(L"CreateSCDone"), MakeNamedEvent(L"ReleaseSC"),
                                            MakeNamedEvent(L"ReleaseSCDone")};
    return events;
}

std::mutex& ShadowCreationLock()
{
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

int ShadowCopyThreadsRunning()
{
    return g_ShadowThreadsRunning.load();
}

bool DoShadowCopy(uint32_t waitMs)
{
    SetProgressExplanation(L"Explanation: Orvel Backup is creating the shadow copies.");
    const std::shared_ptr<XInventory> job = HoldInventory();
    if (job == nullptr)
        return false;
    // A signal left from an earlier job (a release asked for after its thread had failed) must not
    // be taken for this job's.
    const ShadowCopyEvents& events = ShadowEvents();
    ResetEvent(events.created);
    ResetEvent(events.release);
    ResetEvent(events.released);

    auto attempt = std::make_shared<ShadowCopyAttempt>();
    attempt->job = job;
    if (!StartThread(attempt)) {
        XLOG(LogLevelError, L"DoShadowCopy", L"The shadow copy thread could not start: %d\n",
             static_cast<int>(GetLastError()));
        job->statistics.Fail(JOB_SHADOW_COPY_FAILED);
        return false;
    }
    if (WaitTwice(events.created, waitMs))
        return true;
    if (!attempt->Decide(ShadowCopyAttempt::Abandoned)) {
        // The creation came back just now: its thread finishes the records and signals at once.
        WaitForSingleObject(events.created, INFINITE);
        return true;
    }
    PostStatusText(kNoAnswer);
    XLOG(LogLevelError, L"DoShadowCopy", L" Volume Shadow Copy Create Timeout\n");
    job->statistics.Fail(JOB_SHADOW_COPY_FAILED);
    return false;
}

bool DoReleaseShadowCopies(uint32_t waitMs)
{
    if (g_Environment.peMode != 0 || g_ShadowCopiesCreated == 0)
        return true;
    // A set that no thread waits to release is an abandoned creation's, which its thread releases.
    if (g_ShadowThreadsAwaitingRelease == 0)
        return true;
    const ShadowCopyEvents& events = ShadowEvents();
    SetEvent(events.release);
    g_ShadowCopiesCreated = 0;
    if (WaitTwice(events.released, waitMs))
        return true;
    PostStatusText(kNoAnswer);
    XLOG(LogLevelError, L"DoReleaseShadowCopies", L" Volume Shadow Copy Release Timeout\n");
    if (XInventory* job = g_Inventory)
        job->statistics.Fail(JOB_SHADOW_COPY_FAILED);
    return false;
}
