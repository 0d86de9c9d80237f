/*
 * Turns what a stopped restore had left to do into entries of the job's notRestored list. The stop
 * reason lives in that same list: RestoreStopsBecause has to record it before the listing
 * functions run, because they fetch it through UnwrittenReason when they start and would otherwise
 * fall back to a general text. The file listings go through a filter that drops what their step
 * would have passed over, while folders and junctions are added directly.
 */
#include "Util/Restore/RestoreUnwritten.h"

#include "Class/JobResult.h"
#include "Class/RepositoryFaults.h"
#include "Class/XInventory.h"
#include "Class/XTreeLookup.h"
#include "Util/Restore/RestoreHiveFiles.h"
#include "Util/Restore/RestoreTargetPaths.h"

#include <windows.h>

namespace {

// A file's or folder's path at the destination; its path in the backup when it has none there.
template <typename Node>
std::wstring ListedPath(const XInventory& job, const Node* node)
{
    std::wstring path;
    if (node != nullptr && RestoreTargetPath(job, node, path))
        return WithoutJunctionText(path);
    // Drops whatever the failed lookup may have left in the string before the backup path is
    // built. A null node ends here with an empty path.
    path.clear();
    if (node != nullptr)
        NodePath(node, path);
    return path;
}

void ListFile(XInventory& job, const XFile* file, bool rollback, const std::wstring& reason, const wchar_t* function)
{
    if (file != nullptr && (file->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return;
    const std::wstring path = ListedPath(job, file);
    // On a rollback the hive files are left to ListUnwrittenHiveFiles; listing them here too would
    // enter them twice. The test looks at the path that would be listed, so it has to follow
    // ListedPath.
    if (rollback && IsHiveFile(path))
        return;
    job.notRestored.Add(function, path, reason);
}

} // namespace

std::wstring DestinationWriteReason(const std::wstring& failed, const std::wstring& folder, unsigned long error)
{
    if (DiskFullError(error))
        return L"the destination's disk is full (" + folder + L")";
    return failed + L" (error " + std::to_wstring(error) + L")";
}

void RestoreStopsBecause(XInventory& job, const std::wstring& reason)
{
    job.notRestored.Stopped(reason);
}

std::wstring UnwrittenReason(const XInventory& job)
{
    // A recorded reason wins over the abort result, so a job that has both is listed with the
    // recorded one.
    std::wstring reason = job.notRestored.StopReason();
    if (!reason.empty())
        return reason;
    if (job.statistics.result == JOB_ABORTED)
        return L"the restore was aborted by the user";
    return L"the restore stopped before it was written";
}

void ListUnwritten(XInventory& job, const std::wstring& path, const wchar_t* function)
{
    job.notRestored.Add(function, path, UnwrittenReason(job));
}

void ListUnwrittenFiles(XInventory& job, const std::vector<XFile*>& files, size_t from, bool rollback,
                        const wchar_t* function)
{
    // Fetched once, so the whole batch carries one reason even if another thread records one
    // meanwhile. A `from` at or past the end lists nothing.
    const std::wstring reason = UnwrittenReason(job);
    for (size_t at = from; at < files.size(); ++at)
        ListFile(job, files[at], rollback, reason, function);
}

void ListUnwrittenHiveFiles(XInventory& job, size_t from, const wchar_t* function)
{
    const std::wstring reason = UnwrittenReason(job);
    // The entries are untyped pointers and must point to XFile for the cast below.
    const std::vector<void*>& hives = job.registryFilesToRestore;
    for (size_t at = from; at < hives.size(); ++at)
        ListFile(job, static_cast<const XFile*>(hives[at]), false, reason, function);
}

void ListUnwrittenDirs(XInventory& job, const std::vector<XDir*>& dirs, size_t from, const wchar_t* function)
{
    const std::wstring reason = UnwrittenReason(job);
    // Not filtered for reparse points as files are, since a junction still to be created has that
    // attribute and must be listed.
    for (size_t at = from; at < dirs.size(); ++at)
        job.notRestored.Add(function, ListedPath(job, dirs[at]), reason);
}

void ListUnwrittenJunctions(XInventory& job, size_t from, const wchar_t* function)
{
    const std::wstring reason = UnwrittenReason(job);
    const std::vector<void*>& junctions = job.junctionsToRestore;
    for (size_t at = from; at < junctions.size(); ++at)
        job.notRestored.Add(function, ListedPath(job, static_cast<const XDir*>(junctions[at])), reason);
}

void ListUnwrittenSteps(XInventory& job, bool fileStep, const wchar_t* function)
{
    if (fileStep) {
        // Rollback is passed as false on purpose: the hive step has not run either, so hive files
        // must be listed from here.
        ListUnwrittenFiles(job, job.deletedFiles, 0, false, function);
        ListUnwrittenFiles(job, job.filesToRestore, 0, false, function);
    }
    ListUnwrittenJunctions(job, 0, function);
}
