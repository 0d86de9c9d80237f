#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Class/BuiltinPatterns.h"
#include "Class/JobResult.h"
#include "Class/XCatalogue.h"
#include "Class/XExclusion.h"
#include "Class/FoldedNameConflicts.h"
#include "Class/RepositoryFaults.h"
#include "Class/RestoreJobFailures.h"

// The statistics and result of a run.
struct XRunStats {
    SYSTEMTIME runStart = {};
    uint64_t runStartTime = 0;
    uint64_t recentLimit = 0;
    SYSTEMTIME runEnd = {};
    // The bytes of the files the exclusions left out.
    uint64_t excludedBytes = 0;
    // The volumes' used space: the scan bar's measure while the scan runs, never the backup's size.
    uint64_t estimatedBytes = 0;
    // The bytes of the files the scan kept, each counted once: the backup's size.
    uint64_t scannedBytes = 0;
    SYSTEMTIME scanStart = {};
    SYSTEMTIME scanEnd = {};
    uint64_t analyzeTotal = 0;
    uint64_t analyzeDone = 0;
    SYSTEMTIME analyzeStart = {};
    SYSTEMTIME analyzeEnd = {};
    std::vector<uint64_t> inventoryUploadDone;
    std::vector<uint64_t> inventoryUploadTotal;
    std::vector<SYSTEMTIME> inventoryUploadStart;
    std::vector<SYSTEMTIME> inventoryUploadEnd;
    std::vector<int32_t> dataObjectsDone;
    std::vector<int32_t> dataObjectsTotal;
    std::vector<uint64_t> dataBytesSent;
    std::vector<uint64_t> dataBytesDone;
    std::vector<uint64_t> dataBytesTotal;
    // Requested bytes the destination turned out to hold already (stored by an earlier run that its
    // index does not remember): what it already had as much as what it was not asked for.
    std::vector<uint64_t> dataBytesHeld;
    std::vector<SYSTEMTIME> dataStart;
    std::vector<SYSTEMTIME> dataEnd;
    std::vector<int32_t> destinationResults;
    std::vector<bool> destinationFailed;
    // What each destination's repository said went wrong, when it said (a full disk, a folder gone).
    RepositoryFaults repositoryFaults;
    // Shared between the job's threads: the checkpoint, the scanner and the analyzer set them.
    std::atomic<uint8_t> failed{0};
    std::atomic<int32_t> result{JOB_OK};
    // Warnings of the run (a folder below a backup's root that could not be listed keeps its
    // previous contents): the run succeeds, but not cleanly.
    std::atomic<int32_t> warnings{0};
    uint8_t rebootNeeded = 0;
    // Why a restore's destination folder could not be made: the system's error code, 0 when it was.
    uint32_t destinationError = 0;
    uint8_t reuploadInventory = 0;
    std::wstring RestoredSystemHive;
    uint8_t restoreStarted = 0;

    // Empties the statistics and clears the result and the failed flag: a fresh job state.
    void Reset();
    // Empties the statistics of a new run but keeps the result and the failed flag, and what the
    // repositories showed: a failure recorded before the run opened (a refused login) and its cause
    // (a repository folder missing, a DATA folder made anew) must survive its opening.
    void ResetCounters();
    // Gives every per-destination list one entry per destination, all zero. Done when the run
    // opens, before any thread counts into them: the upload threads add to the current
    // destination's entry with interlocked operations and never resize a list.
    void MakeDestinationEntries(size_t destinations);

    // The one way to fail the job with a code; any thread. An abort always wins and is never
    // replaced; any other code is taken only while the failed flag is clear, so the first cause
    // of a failure stands.
    void Fail(int32_t code);
    // Starts the next destination of a backup: clears the failed flag unless the user aborted.
    void ClearFailedUnlessAborted();

    // Adds to the bytes hashed; the analyzer and the download threads add at once.
    void AddAnalyzedBytes(uint64_t bytes);
};

// The state of the run going on over a catalogue: its statistics and result, its flags, the
// scanner's exclusion and pattern tables, the restore's choices, and the run lists that the
// scanner and the analyzer fill (new, changed, deleted entries; chunks asked for; hive files).
// It outlives a load of another catalogue; only the lists of nodes go with the nodes.
//
// Threads: one job runs at a time. The job's own thread sets it up and reads the results; the
// scanner's consumer and the analyzer's threads fill the lists, each list by one thread at a time.
// The flags backupRunning and restoreRunning and the statistics' failed flag and result are
// atomics that every job thread and the user-interface thread read at any time; the statistics'
// counters are read for display without locks.
class XRunState {
public:
    XRunState();
    XRunState(const XRunState&) = delete;
    XRunState& operator=(const XRunState&) = delete;

    XRunStats statistics;
    std::vector<std::wstring> runVolumes;
    // The configured backup drives the run could not snapshot, each with why ("it was not found",
    // "it is not an NTFS volume"); set by the shadow-copy thread once the job waits for it.
    std::vector<std::pair<std::wstring, std::wstring>> drivesNotBackedUp;
    // The large files the scan listed but could not open (held open by another program): they are
    // left out of the run's backup, and its summary names them. Written by the scan thread alone.
    std::vector<std::wstring> filesLeftOut;
    std::atomic<uint8_t> backupRunning{0};
    std::atomic<uint8_t> restoreRunning{0};
    // Set when a loaded stream carried no version: the descriptors of unchanged entries are read again.
    uint8_t refreshSecurity = 0;
    XExclusion exclusions;
    BuiltinPatternTable builtinPatterns;
    uint8_t restoreFlags[2] = {0, 0};
    void* restoreRoot = nullptr;
    std::wstring restoreDestination;
    std::vector<std::wstring> destinationDriveNames;
    std::vector<std::wstring> sourceDriveNames;
    std::vector<XFile*> newFiles;
    std::vector<XFile*> filesToRereadSecurity;
    std::vector<XFile*> changedFiles;
    std::vector<XFile*> matchedFiles;
    std::vector<XFile*> deletedFiles;
    std::vector<XFile*> readFailures;
    std::vector<XDir*> newDirs;
    std::vector<XDir*> dirsToRereadSecurity;
    std::vector<XDir*> changedDirs;
    // A restore's directories of the backup that its scan met at the destination (changed or not):
    // their times and attributes go back once the files in them are restored.
    std::vector<XDir*> foundDirs;
    std::vector<XDir*> deletedDirs;
    std::vector<std::string> requestedChunks;
    std::vector<std::wstring> safeRestoreDeletions;
    std::vector<XFile*> filesToRestore;
    std::vector<void*> junctionsToRestore;
    std::vector<void*> hardLinksToRestore;
    std::vector<void*> registryFilesToRestore;
    std::vector<std::wstring> hiveFiles;
    std::vector<std::wstring> hiveKeys;
    std::vector<std::wstring> excludedPaths;
    std::vector<XFile*> hotFiles;
    // What the restore running now could not put in place; its job empties it before its first step.
    NotRestoredList notRestored;
    // The nodes a restore must not write, their names folding to an earlier one's in their folder.
    FoldedNameConflicts nameConflicts;

protected:
    // Empties the lists that hold nodes of the catalogue, before its pool goes.
    void ForgetNodes();
};
