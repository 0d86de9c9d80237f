#include "Util/Backup/BackupJob.h"

#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XEvent.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XRep.h"
#include "Class/XUser.h"
#include "SSL/OpenSSL.h"
#include "Util/Jobs/JobPhases.h"
#include "Util/Jobs/JobRun.h"
#include "Class/JobState.h"
#include "Base/JobFlags.h"
#include "Base/JobWait.h"
#include "Base/PagePort.h"
#include "Base/SEException.h"
#include "Base/ThreadGuard.h"

#include <functional>
#include <memory>

namespace {

// What one backup works on: its phases, its job state (held, so that no replacement elsewhere
// frees it under the job) and whether its job log is open.
struct BackupRun {
    BackupPhases phases;
    std::shared_ptr<XInventory> job;
    bool logOpen = false;

    bool Failed() const { return job != nullptr && job->statistics.failed != 0; }
    void Fail(int32_t code) const
    {
        if (job != nullptr)
            job->statistics.Fail(code);
    }
};

size_t DestinationCount()
{
    return g_User.repositories.size();
}

// Step 1: the local repository index and the drive cache. An index whose load failed ends the
// wait; its destination's inventory upload then fails on its own.
void WaitForIndexAndDrives()
{
    if (std::shared_ptr<XRep> rep = CurrentRep()) {
        if (rep->WaitUntilReady() != WaitEnd::Ready)
            XLOG(LogLevelError, L"StartBackup", L"The local repository index is not ready.\n");
    }
    JobWait().IgnoreJob().Until([] { return g_Cache.ready.load() == 1; });
}

// The abort button shows while paused: both flags together are an abort.
bool AbortAsked()
{
    return g_AbortRequested != 0 && g_Paused != 0;
}

// An abort asked while the job waited before its run opened (the index, the logins, the inventory
// load) ends the job as aborted; true when it did.
bool StoppedByAbort(const BackupRun& run)
{
    if (!AbortAsked())
        return false;
    run.Fail(JOB_ABORTED);
    return true;
}

// Step 4: a login to each destination; the login wait decides whether the user is authenticated.
// A login the user declined (CANCEL to creating the local repository or the user) is no login,
// whatever the logged-in flag or the automatic login says: each later phase would only ask again.
void LogInToDestinations(BackupRun& run)
{
    for (size_t i = 0; i < DestinationCount(); ++i) {
        if (StoppedByAbort(run))
            break;
        g_Environment.currentDestination = static_cast<int32_t>(i);
        // The backup's first connection makes a DATA folder its repository lost anew, and says so.
        OpenSSL connection(false, 0, false, false, false, -1, OpenSSL::Folders::MakeLostData);
        if (connection.LoginDeclined() || !WaitForLogin())
            run.Fail(JOB_NOT_AUTHENTICATED);
    }
    g_Environment.currentDestination = 0;
}

void RunVolumePhases(const BackupRun& run)
{
    for (const std::function<void()>* phase : {&run.phases.shadowCopy, &run.phases.scan, &run.phases.analyze}) {
        if (run.Failed())
            return;
        (*phase)();
    }
}

// Step 10: each destination in turn; a failure skips the rest of its own steps only, an abort
// every later destination's.
void RunDestinations(const BackupRun& run)
{
    XRunStats& statistics = run.job->statistics;
    for (size_t i = 0; i < DestinationCount(); ++i) {
        statistics.ClearFailedUnlessAborted();
        g_Environment.currentDestination = static_cast<int32_t>(i);
        if (!run.Failed())
            run.phases.uploadInventory();
        if (!run.Failed())
            run.phases.uploadData();
        if (!run.Failed()) {
            // Chunks that changed while they were read change the inventory: it goes up again.
            if (statistics.reuploadInventory != 0)
                run.phases.uploadInventory();
            run.phases.validateInventory();
        }
        run.phases.refreshRepository();
        statistics.destinationFailed.push_back(statistics.failed != 0);
        statistics.destinationResults.push_back(statistics.result);
    }
    g_Environment.currentDestination = 0;
}

// Steps 1 to 10.
void RunRoad(BackupRun& run)
{
    WaitForIndexAndDrives();
    ReplaceInventory(std::make_shared<XInventory>());
    run.job = HoldInventory();
    ShowPanel(Page::Progress, kNavFullBackup, kNavFullBackup, false);
    const bool anyDestination = DestinationCount() > 0;
    if (!anyDestination) {
        XLOG(LogLevelError, L"StartBackup", L"No destination to back up to.\n");
        run.Fail(JOB_NOT_AUTHENTICATED);
    }
    if (!StoppedByAbort(run))
        LogInToDestinations(run);
    if (anyDestination && !StoppedByAbort(run))
        LoadNewestInventory();
    StoppedByAbort(run);
    run.logOpen = StartBackupRun();
    XEVENT(EventCategoryBackup, EventStarted, LogLevelLifecycle, L"StartBackup", L"Backup Started\n",
           L"Backup started - %s\n", run.job->runName.c_str());
    run.phases.readHiveList();
    RunVolumePhases(run);
    if (!run.Failed() && anyDestination)
        RunDestinations(run);
}

// Runs one step of the closing sequence; a throw there fails the job and the next step still runs.
void CloseStep(const BackupRun& run, const std::function<void()>& step)
{
    RunThreadGuarded(L"StartBackup", step, [&run] { run.Fail(JOB_STREAM_ERROR); });
}

// Steps 11 to 16, whatever happened before.
void CloseRun(BackupRun& run)
{
    CloseStep(run, [&run] {
        g_Environment.currentDestination = 0;
        run.phases.releaseShadowCopies();
    });
    CloseStep(run, [&run] {
        if (run.job != nullptr && !run.Failed())
            DeleteSafeRestoreCopies();
    });
    CloseStep(run, [&run] { run.phases.summary(); });
    CloseStep(run, [&run] {
        if (run.job != nullptr)
            EndBackupRun();
    });
    CloseStep(run, [&run] {
        ReplaceInventory(std::make_shared<XInventory>());
        run.job.reset();
    });
    if (run.logOpen) {
        g_Log.CloseLogFile();
        XLOG(LogLevelLifecycle, L"StartBackup", L"Rejoined Application Log\n");
    }
}

} // namespace

unsigned StartBackup()
{
    InstallSeTranslator();
    BackupRun run;
    run.phases = CurrentBackupPhases();
    RunThreadGuarded(L"StartBackup", [&run] { RunRoad(run); }, [&run] { run.Fail(JOB_STREAM_ERROR); });
    CloseRun(run);
    return 1;
}
