#pragma once
#include <cstdint>
#include <functional>

#include "Base/PagePort.h"

// The steps that the folder and volume restore runs, in road order, and the main window's
// navigation buttons it locks and unlocks. Each step works on the current job state (g_Inventory)
// and reports a failure only through its failed flag and result code (and the list of items not
// restored). The job calls them only through this table, so a step can be replaced in one place:
// a test scripts each step's outcome here.
struct RestorePhases {
    std::function<void()> shadowCopy;
    std::function<void()> scan;
    std::function<void()> analyze;
    std::function<void()> restoreDirs;
    // The missing and changed files over one connection, or on up to ten download threads.
    std::function<void()> restoreFiles;
    std::function<void()> restoreFilesThreaded;
    std::function<void()> restoreLinks;
    std::function<void()> restoreAcls;
    std::function<void()> deleteNewFiles;
    std::function<void()> releaseShadowCopies;
    std::function<void()> summary;
    // Disables (true) or enables a navigation button of the main window by its id.
    std::function<void(int32_t id, bool disabled)> setNavigationDisabled;
};

// The navigation buttons every restore locks while it runs and unlocks at its end (the Summary
// page's button unlocks them too): Home, Full Backup, Restore Explorer, Options and Activity Log. A
// page left open during a restore could pause it for ever or reload the job state under it.
constexpr int32_t kRestoreLockedNavigation[] = {kNavHome, kNavFullBackup, kNavRestoreExplorer, kNavOptions,
                                                kNavActivityLog};

// The steps of the product: the shadow copies of the destination, the scan, the analysis, the
// directory step, the file steps, the links, descriptors and new files, and the summary.
RestorePhases DefaultRestorePhases();
// The table a job uses now (a copy, taken when the job starts).
RestorePhases CurrentRestorePhases();
// Replaces the table; before a job starts.
void SetRestorePhases(const RestorePhases& phases);
