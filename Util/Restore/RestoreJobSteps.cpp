/*
 * Holds the steps that open and close a restore run, and the directory step between them. They
 * share the job state: the failed flag stops the directory loop, and anything put on the
 * notRestored list later turns the run into a failure. ClearRestoreOutcome therefore comes before
 * the first step, and FinishRestoredHive before CloseRestoreRun, which reads the list ahead of the
 * summary. Junction directories are only queued here, for RestoreLinks.
 */
#include "Util/Restore/RestoreJobSteps.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "Util/Analyze/Analyze.h"
#include "Util/Restore/DeferredReplace.h"
#include "Base/Progress.h"
#include "Util/Restore/RestoreJob.h"
#include "Util/Restore/RestoreDescriptors.h"
#include "Class/RestoreNodePaths.h"
#include "Util/Restore/RestoreTargetPaths.h"
#include "Util/Restore/RestoreUnwritten.h"
#include "Util/Jobs/JobRun.h"
#include "Base/PagePort.h"
#include "Util/Restore/RestorePhases.h"

#include <windows.h>

#include <vector>

void ClearRestoreOutcome(XInventory& job)
{
    // A flag left from an earlier run would stop RestoreDirs and RestoreLinks at their first item.
    job.statistics.failed = 0;
    job.statistics.result = JOB_OK;
    StartDescriptorRun();
}

void FailWhenItemsNotRestored(XInventory& job)
{
    const size_t count = job.notRestored.Count();
    if (count == 0)
        return;
    XLOG(LogLevelError, L"FailWhenItemsNotRestored", L"%i files or folders could not be restored.\n",
         static_cast<int>(count));
    job.statistics.Fail(JOB_DATA_UPLOAD_FAILED);
}

void FinishRestoredHive(XInventory& job, const wchar_t* function)
{
    if (PrepareRestoredSystemHive())
        return;
    job.notRestored.Add(function, job.statistics.RestoredSystemHive, L"the restored SYSTEM hive could not be prepared");
}

namespace {

// A directory that the backup holds but the destination can't: it is listed, so that an empty
// folder can't vanish behind a successful summary (the files below it fail on their own).
void RestoreOneDir(XInventory& job, XDir* dir)
{
    // Tested before any path is built or folder made, so no plain directory takes the junction's
    // place.
    if ((dir->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        job.junctionsToRestore.push_back(dir);
        return;
    }
    std::wstring path;
    if (!RestoreTargetPath(job, dir, path)) {
        std::wstring name;
        NodePath(dir, name);
        job.notRestored.Add(L"RestoreDirs", name, NoTargetPathReason(job, dir));
        return;
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        XLOG(LogLevelError, L"RestoreDirs", L"Directory Path Exists: %s\r\n", path.c_str());
        // An existing directory is what the step wants and is left as it is; only a file of that
        // name blocks it.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            job.notRestored.Add(L"RestoreDirs", path, L"a file holds the folder's name");
        return;
    }
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        // Read before logging, which may overwrite the thread's last error.
        const DWORD error = GetLastError();
        XLOG(LogLevelError, L"RestoreDirs", L"Directory create Fail: %s Error %d\r\n", path.c_str(),
             static_cast<int>(error));
        // The reason is given for the parent folder, its backslash kept: for "D:\Data\New", rfind
        // finds index 7 and the first 8 characters are "D:\Data\".
        job.notRestored.Add(L"RestoreDirs", path,
                            DestinationWriteReason(L"the folder could not be created", path.substr(0, path.rfind(L'\\') + 1),
                                                   error));
    }
}

} // namespace

void RestoreDirs()
{
    XInventory* job = g_Inventory;
    if (job == nullptr)
        return;
    // The scan lists a missing directory before those below it: parents are made first.
    const std::vector<XDir*>& dirs = job->deletedDirs;
    for (size_t at = 0; at < dirs.size(); ++at) {
        WaitWhilePaused();
        // Tested after the pause, so a stop made while paused takes effect before another folder
        // is created. The directory at `at` is untouched yet, so the unwritten ones start with it.
        if (job->statistics.failed != 0) {
            ListUnwrittenDirs(*job, dirs, at, L"RestoreDirs");
            return;
        }
        RestoreOneDir(*job, dirs[at]);
        // Counts directories dealt with, including those queued, already present or listed as not
        // restored.
        ++g_AnalyzeItemsDone;
    }
}

void CloseRestoreRun(const RestorePhases& phases, XInventory& job, bool logOpen, const wchar_t* function,
                     const std::function<void(const std::function<void()>&)>& guarded)
{
    guarded([&phases] {
        for (const int32_t id : kRestoreLockedNavigation)
            phases.setNavigationDisabled(id, false);
    });
    // Must precede the summary, which would otherwise run before the missing items have marked the
    // run as failed.
    guarded([&job] {
        GetLocalTime(&job.statistics.runEnd);
        FailWhenItemsNotRestored(job);
    });
    guarded(phases.summary);
    guarded([] { EndRestoreRun(); });
    // Closed last, so that lines logged by the steps above still reach the job log; the next line
    // goes to the application log.
    if (logOpen) {
        g_Log.CloseLogFile();
        XLOG(LogLevelLifecycle, function, L"Rejoined Application Log\n");
    }
}
