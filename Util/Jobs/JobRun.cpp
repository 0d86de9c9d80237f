#include "Util/Jobs/JobRun.h"

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XUser.h"
#include "Util/Analyze/Analyze.h"
#include "Base/Privileges.h"
#include "Util/Scan/ScanCompare.h"
#include "Util/Scan/ScanReplay.h"
#include "Util/Scan/ScanWalk.h"
#include "Base/ShellPort.h"

#include <string>

ExecutionStateCall g_SetThreadExecutionState = SetThreadExecutionState;

namespace {

constexpr EXECUTION_STATE kAwayMode = 0x00000040;

enum class RunKind { Backup, Restore };

void KeepAwake()
{
    if (g_SetThreadExecutionState(ES_CONTINUOUS | kAwayMode | ES_SYSTEM_REQUIRED) == 0)
        g_SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}

void ResetJobCounters()
{
    g_ScanFilesListed = 0;
    g_ScanDirsListed = 0;
    g_ScanRecordBytes = 0;
    g_ScanDirsEntered = 0;
    g_ScanFilesCompared = 0;
    g_FilesToAnalyze = 0;
    g_AnalyzeItemsDone = 0;
    g_AnalyzeReadDone = 0;
    // Pause and abort are left alone: the launch cleared an earlier job's, and what the user asked
    // while this job waited for its index, logins and inventory holds.
}

void EmptyRunLists(XInventory& job)
{
    job.newFiles.clear();
    job.filesToRereadSecurity.clear();
    job.changedFiles.clear();
    job.matchedFiles.clear();
    job.deletedFiles.clear();
    job.readFailures.clear();
    job.filesLeftOut.clear();
    job.newDirs.clear();
    job.dirsToRereadSecurity.clear();
    job.changedDirs.clear();
    job.foundDirs.clear();
    job.deletedDirs.clear();
    job.requestedChunks.clear();
    job.safeRestoreDeletions.clear();
    job.filesToRestore.clear();
    job.junctionsToRestore.clear();
    job.hardLinksToRestore.clear();
    job.registryFilesToRestore.clear();
    job.hiveFiles.clear();
    job.hiveKeys.clear();
    job.excludedPaths.clear();
    job.hotFiles.clear();
}

// The current destination's history folder, or empty when it has none.
std::wstring CurrentHistoryFolder()
{
    const int32_t current = g_Environment.currentDestination;
    if (current < 0 || static_cast<size_t>(current) >= g_Environment.historyFolders.size())
        return {};
    return g_Environment.historyFolders[static_cast<size_t>(current)];
}

bool OpenJobLog(const XInventory& job, const wchar_t* suffix)
{
    const std::wstring folder = CurrentHistoryFolder();
    if (folder.empty()) {
        XLOG(LogLevelError, L"StartBackupRun", L"No history folder for destination %i: the run has no log of its own.\n",
             static_cast<int>(g_Environment.currentDestination));
        return false;
    }
    g_Log.CreateLogFile(folder + job.runName + suffix);
    return true;
}

bool StartRun(RunKind kind, int32_t mode)
{
    XInventory* job = g_Inventory;
    if (job == nullptr)
        return false;
    KeepAwake();
    // A catalogue loaded without descriptor versions has its descriptors read afresh.
    if (kind == RunKind::Backup && job->refreshSecurity == 1)
        job->securityTable.Clear();
    ResetJobCounters();
    EmptyRunLists(*job);
    Grant();
    Shell().ProgressMode(mode);
    job->backupRunning = kind == RunKind::Backup ? 1 : 0;
    job->restoreRunning = kind == RunKind::Restore ? 1 : 0;
    // A failure recorded before the run opened (a refused login) stays. A restore logs in once its
    // run is open: what an earlier job's repositories showed is not its own.
    job->statistics.ResetCounters();
    if (kind == RunKind::Restore)
        job->statistics.repositoryFaults.Clear();
    job->statistics.MakeDestinationEntries(g_User.repositories.size());
    job->MakeRunName();
    return OpenJobLog(*job, kind == RunKind::Backup ? L"-Backup.log" : L"-Restore.log");
}

void EndRun(RunKind kind)
{
    g_SetThreadExecutionState(ES_CONTINUOUS);
    Shell().ProgressMode(0);
    XInventory* job = g_Inventory;
    if (job == nullptr)
        return;
    job->backupRunning = 0;
    job->restoreRunning = 0;
    EmptyRunLists(*job);
    if (kind == RunKind::Restore) {
        job->destinationDriveNames.clear();
        job->sourceDriveNames.clear();
    }
}

} // namespace

bool StartBackupRun()
{
    return StartRun(RunKind::Backup, 0);
}

bool StartRestoreRun(int32_t mode)
{
    return StartRun(RunKind::Restore, mode);
}

void EndBackupRun()
{
    EndRun(RunKind::Backup);
}

void EndRestoreRun()
{
    EndRun(RunKind::Restore);
}
