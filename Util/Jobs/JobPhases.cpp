/*
 * Keeps the set of functions a backup runs as its phases, replaceable as a whole. The process-wide
 * table starts with the default set; reading and replacing it go through one lock. Readers get a
 * copy, so a later replacement doesn't touch a set already fetched.
 */
#include "Util/Jobs/JobPhases.h"

#include "Class/XRep.h"
#include "Util/Analyze/Analyze.h"
#include "Util/Backup/BackupSummary.h"
#include "Util/Registry/RegistryHives.h"
#include "Util/Scan/ScanWalk.h"
#include "Util/Backup/ShadowCopyPhase.h"
#include "Util/Backup/UploadPhase.h"
#include "Util/Backup/ValidatePhase.h"

#include <mutex>

namespace {

void RefreshLocalRepository()
{
    // The shared pointer keeps the repository alive until Refresh returns, even if another becomes
    // current meanwhile.
    if (std::shared_ptr<XRep> rep = CurrentRep())
        rep->Refresh();
}

struct PhaseTable {
    std::mutex lock;
    BackupPhases phases = DefaultBackupPhases();
};

PhaseTable& Table()
{
    // Built on first use and never deleted, so a thread still running at process exit finds it
    // intact.
    static PhaseTable* const table = new PhaseTable();
    return *table;
}

} // namespace

BackupPhases DefaultBackupPhases()
{
    BackupPhases phases;
    phases.readHiveList = [] { GetHiveList(); };
    phases.shadowCopy = [] { DoShadowCopy(); };
    phases.scan = [] { DoScan(); };
    phases.analyze = DoAnalyze;
    phases.uploadInventory = [] { DoUploadInventory(); };
    phases.uploadData = [] { DoUploadData(); };
    phases.validateInventory = [] { DoValidateInventory(); };
    phases.refreshRepository = RefreshLocalRepository;
    phases.releaseShadowCopies = [] { DoReleaseShadowCopies(); };
    phases.summary = ShowJobSummary;
    return phases;
}

BackupPhases CurrentBackupPhases()
{
    PhaseTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    // The copy is made before the lock is released.
    return table.phases;
}

void SetBackupPhases(const BackupPhases& phases)
{
    PhaseTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    table.phases = phases;
}
