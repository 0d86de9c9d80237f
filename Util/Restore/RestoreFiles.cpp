#include "Util/Restore/RestoreFiles.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "SSL/OpenSSL.h"
#include "Class/JobState.h"
#include "Util/Restore/RestoreFileRules.h"
#include "Util/Restore/RestoreTemporaries.h"

#include <memory>

namespace {

constexpr const wchar_t* kFunction = L"RestoreFiles";

// One list in order; false when the step must stop.
bool RestoreList(XInventory& job, OpenSSL& connection, const std::vector<XFile*>& files, bool rollback,
                 const wchar_t* kind)
{
    XLOG(LogLevelDetail, kFunction, L"Restore %sFiles\r\n", kind);
    for (XFile* file : files) {
        if (RestoreDataStopped(job))
            return false;
        if (RestoreListedFile(job, connection, file, rollback, kind, kFunction) == FileOutcome::NoConnection)
            return false;
    }
    return true;
}

} // namespace

void RestoreFiles()
{
    const std::shared_ptr<XInventory> held = HoldInventory();
    if (held == nullptr)
        return;
    XInventory& job = *held;
    const bool rollback = OpenRestoreData(job, kFunction);
    RemoveSpentTemporaries(job, kFunction);
    AddHiveFileSizes(job, rollback, kFunction);
    const uint64_t maximum = StartRestoreDataProgress(job, kFunction);
    bool stopped = false;
    {
        OpenSSL connection(false, 0, true, false, false);
        stopped = !RestoreList(job, connection, job.deletedFiles, rollback, L"Deleted ") ||
                  !RestoreList(job, connection, job.filesToRestore, rollback, L"Diferent ") ||
                  !DownloadHiveFiles(job, connection, rollback, kFunction);
    }
    CloseRestoreData(job, stopped, maximum, kFunction);
}
