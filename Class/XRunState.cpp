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
    warnings = 0;
    rebootNeeded = 0;
    reuploadInventory = 0;
    restoreStarted = 0;
    RestoredSystemHive.clear();
    excludedBytes = estimatedBytes = scannedBytes = 0;
    scanStart.wYear = 0;
    analyzeTotal = analyzeDone = 0;
    analyzeStart.wYear = 0;
    inventoryUploadDone.clear();
    inventoryUploadTotal.clear();
    inventoryUploadStart.clear();
    dataObjectsDone.clear();
    dataObjectsTotal.clear();
    dataBytesSent.clear();
    dataBytesDone.clear();
    dataBytesTotal.clear();
    dataStart.clear();
}

XRunState::XRunState()
{
    statistics.Reset();
}

void XRunState::ForgetNodes()
{
    newFiles.clear();
    filesToRereadSecurity.clear();
    changedFiles.clear();
    matchedFiles.clear();
    deletedFiles.clear();
    readFailures.clear();
    newDirs.clear();
    dirsToRereadSecurity.clear();
    changedDirs.clear();
    deletedDirs.clear();
    filesToRestore.clear();
    hotFiles.clear();
}
