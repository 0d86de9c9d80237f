/*
 * Keeps one process-wide table of the functions that make up a restore, filled at first with the
 * real steps. Readers get a copy and writers replace the whole table, both under its lock, so no
 * phase runs while the lock is held.
 */
#include "Util/RestorePhases.h"

#include "Util/Analyze.h"
#include "Util/RestoreJob.h"
#include "Util/RestoreDownloadThreads.h"
#include "Util/RestoreFiles.h"
#include "Util/RestoreAcls.h"
#include "Util/RestoreDeleteNewFiles.h"
#include "Util/RestoreLinks.h"
#include "Util/RestoreStepStandIns.h"
#include "Util/RestoreSummary.h"
#include "Util/ScanWalk.h"
#include "Util/ShadowCopyPhase.h"

#include <mutex>

namespace {

struct PhaseTable {
    std::mutex lock;
    RestorePhases phases = DefaultRestorePhases();
};

PhaseTable& Table()
{
    // Never deleted, so a thread still running while the process exits finds a valid table and
    // mutex.
    static PhaseTable* const table = new PhaseTable();
    return *table;
}

} // namespace

RestorePhases DefaultRestorePhases()
{
    RestorePhases phases;
    phases.shadowCopy = [] { DoShadowCopy(); };
    phases.scan = [] { DoScan(); };
    phases.analyze = DoAnalyze;
    phases.restoreDirs = RestoreDirs;
    phases.restoreFiles = RestoreFiles;
    phases.restoreFilesThreaded = RestoreFilesT;
    phases.restoreLinks = RestoreLinks;
    phases.restoreAcls = RestoreACLS;
    phases.deleteNewFiles = RestoreDeleteNewFiles;
    phases.releaseShadowCopies = [] { DoReleaseShadowCopies(); };
    phases.summary = ShowSummaryRestore;
    phases.setNavigationDisabled = SetNavigationDisabled;
    return phases;
}

RestorePhases CurrentRestorePhases()
{
    PhaseTable& table = Table();
    // A later SetRestorePhases doesn't change a copy already taken. Changing one phase means
    // copying, editing and setting back; a change made by another thread in between is lost.
    std::lock_guard<std::mutex> hold(table.lock);
    return table.phases;
}

void SetRestorePhases(const RestorePhases& phases)
{
    PhaseTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    table.phases = phases;
}
