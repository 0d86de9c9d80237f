#pragma once
#include <functional>

// The phases that the backup job runs, in road order. Each works on the current job state
// (g_Inventory) and reports a failure only through its failed flag and result code. The job calls
// them only through this table, so a phase can be replaced in one place (a test scripts each
// phase's outcome here).
struct BackupPhases {
    std::function<void()> readHiveList;
    std::function<void()> shadowCopy;
    std::function<void()> scan;
    std::function<void()> analyze;
    std::function<void()> uploadInventory;
    std::function<void()> uploadData;
    std::function<void()> validateInventory;
    // Writes the local repository's index and loads it again, after each destination.
    std::function<void()> refreshRepository;
    std::function<void()> releaseShadowCopies;
    std::function<void()> summary;
};

// The phases of the product: the hive list, the shadow copies and their release, the scan and
// analysis, the uploads, the validation, the local repository's refresh and the summary.
BackupPhases DefaultBackupPhases();
// The table the job uses now (a copy, taken when a job starts).
BackupPhases CurrentBackupPhases();
// Replaces the table; before a job starts (a test, or the shell at start-up).
void SetBackupPhases(const BackupPhases& phases);
