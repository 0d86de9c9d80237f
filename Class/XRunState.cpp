/*
 * Resets a run's counters and records how it ended. The outcome is two atomics, a flag and a code:
 * Fail sets them from any thread, and ClearFailedUnlessAborted lowers the flag alone. The resets
 * and MakeDestinationEntries change plain fields and vectors without a lock, so no other thread
 * may be counting then.
 */
#include "Class/XRunState.h"

void XRunStats::AddAnalyzedBytes(uint64_t bytes)
{
    static_assert(sizeof(analyzeDone) == sizeof(LONG64), "64-bit counter");
    InterlockedExchangeAdd64(reinterpret_cast<volatile LONG64*>(&analyzeDone), static_cast<LONG64>(bytes));
}

void XRunStats::Reset()
{
    result = JOB_OK;
    failed = 0;
    repositoryFaults.Clear();
    ResetCounters();
}

void XRunStats::ResetCounters()
{
    warnings = 0;
    rebootNeeded = 0;
    destinationError = 0;
    reuploadInventory = 0;
    restoreStarted = 0;
    RestoredSystemHive.clear();
    excludedBytes = estimatedBytes = scannedBytes = 0;
    scanStart.wYear = scanEnd.wYear = 0;
    analyzeTotal = analyzeDone = 0;
    analyzeStart.wYear = analyzeEnd.wYear = 0;
    // These lists end up empty, so MakeDestinationEntries must run before one is indexed.
    inventoryUploadDone.clear();
    inventoryUploadTotal.clear();
    inventoryUploadStart.clear();
    dataObjectsDone.clear();
    dataObjectsTotal.clear();
    dataBytesSent.clear();
    dataBytesDone.clear();
    dataBytesTotal.clear();
    dataBytesHeld.clear();
    dataStart.clear();
    inventoryUploadEnd.clear();
    dataEnd.clear();
}

void XRunStats::MakeDestinationEntries(size_t destinations)
{
    inventoryUploadDone.assign(destinations, 0);
    inventoryUploadTotal.assign(destinations, 0);
    inventoryUploadStart.assign(destinations, SYSTEMTIME{});
    inventoryUploadEnd.assign(destinations, SYSTEMTIME{});
    dataObjectsDone.assign(destinations, 0);
    dataObjectsTotal.assign(destinations, 0);
    dataBytesSent.assign(destinations, 0);
    dataBytesDone.assign(destinations, 0);
    dataBytesTotal.assign(destinations, 0);
    dataBytesHeld.assign(destinations, 0);
    dataStart.assign(destinations, SYSTEMTIME{});
    dataEnd.assign(destinations, SYSTEMTIME{});
}

void XRunStats::Fail(int32_t code)
{
    if (code == JOB_ABORTED) {
        // The code goes in before the flag, so a thread that sees the flag raised here finds the
        // abort too.
        result = JOB_ABORTED;
        failed = 1;
        return;
    }
    uint8_t clear = 0;
    // Of two threads failing at once, only the one that turns 0 into 1 goes on. A spurious miss of
    // the weak form would lose the code.
    if (!failed.compare_exchange_strong(clear, 1))
        return;
    // An abort that lands between the flag and the code keeps its code.
    int32_t current = result.load();
    // A failed exchange reloads current, so an abort is noticed on the next pass.
    while (current != JOB_ABORTED && !result.compare_exchange_weak(current, code)) {
    }
}

void XRunStats::ClearFailedUnlessAborted()
{
    if (result.load() != JOB_ABORTED)
        failed = 0;
}

XRunState::XRunState()
{
    statistics.Reset();
}

void XRunState::ForgetNodes()
{
    // Only the pointers go; the nodes are not deleted here.
    newFiles.clear();
    filesToRereadSecurity.clear();
    changedFiles.clear();
    matchedFiles.clear();
    deletedFiles.clear();
    readFailures.clear();
    newDirs.clear();
    dirsToRereadSecurity.clear();
    changedDirs.clear();
    foundDirs.clear();
    deletedDirs.clear();
    filesToRestore.clear();
    hotFiles.clear();
    nameConflicts.Clear();
}
