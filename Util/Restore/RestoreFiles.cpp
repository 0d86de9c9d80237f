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

// One list in order; false when the step stopped (what it did not get to is listed).
bool RestoreList(XInventory& job, OpenSSL& connection, const std::vector<XFile*>& files, bool rollback,
                 const wchar_t* kind)
{
    XLOG(LogLevelDetail, kFunction, L"Restore %sFiles\r\n", kind);
    return RestoreFileList(job, connection, files, rollback, kind, kFunction);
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
        OpenSSL connection(false, 0, true, false, false, -1, OpenSSL::Folders::MakeNone);
        // Each list goes on after a stop only to list what it did not get to.
        const bool deleted = RestoreList(job, connection, job.deletedFiles, rollback, L"Deleted ");
        const bool changed = RestoreList(job, connection, job.filesToRestore, rollback, L"Diferent ");
        const bool hives = DownloadHiveFiles(job, connection, rollback, kFunction);
        stopped = !(deleted && changed && hives);
    }
    CloseRestoreData(job, stopped, maximum, kFunction);
}
