/*
 * Keeps the process-wide table of restore steps, which starts out with the real ones. A job takes
 * a copy under the lock and calls its steps from that, so replacing the table affects only jobs
 * that fetch it afterwards.
 */
#include "Util/Restore/RestorePhases.h"

#include "Util/Analyze/Analyze.h"
#include "Util/Restore/RestoreJob.h"
#include "Util/Restore/RestoreDownloadThreads.h"
#include "Util/Restore/RestoreFiles.h"
#include "Util/Restore/RestoreAcls.h"
#include "Util/Restore/RestoreDeleteNewFiles.h"
#include "Util/Restore/RestoreLinks.h"
#include "Base/ShellPort.h"
#include "Util/Restore/RestoreSummary.h"
#include "Util/Scan/ScanWalk.h"
#include "Util/Backup/ShadowCopyPhase.h"

#include <mutex>

namespace {

struct PhaseTable {
    std::mutex lock;
    RestorePhases phases = DefaultRestorePhases();
};

PhaseTable& Table()
{
    // Created on first use, which C++ makes thread-safe, and never deleted, so a thread still
    // running at process exit finds the lock intact.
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
    // Shell() is asked at each call, not when the table is built.
    phases.setNavigationDisabled = [](int32_t id, bool disabled) { Shell().NavigationDisabled(id, disabled); };
    return phases;
}

RestorePhases CurrentRestorePhases()
{
    PhaseTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    // The copy is complete before the lock is released, so no caller sees a half-replaced table.
    return table.phases;
}

void SetRestorePhases(const RestorePhases& phases)
{
    PhaseTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    table.phases = phases;
}
