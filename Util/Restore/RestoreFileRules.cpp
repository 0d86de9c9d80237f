/*
 * Carries restore data from the opened statistics entry to the closing caption, for a loop on one
 * connection as for download threads. OpenRestoreData must run first: it fills entry 0, which the
 * progress bar and the caption read later, and its rollback answer is handed to the later steps.
 * Each file then goes through RestoreFileTarget, DownloadOrList and DownloadRestoreFile, and a
 * failure ends in the job's notRestored list. The failed flag in the job's statistics is the
 * shared stop signal: ListFailure raises it when the repository is lost, and RestoreDataStopped
 * reads it before the next file.
 */
#include "Util/Restore/RestoreFileRules.h"

#include "Class/RepositoryFaultWords.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XTreeLookup.h"
#include "Util/Restore/FilePlacement.h"
#include "SSL/OpenSSL.h"
#include "Util/Restore/DeferredReplace.h"
#include "Base/ElapsedTime.h"
#include "Base/PausedTime.h"
#include "Base/Progress.h"
#include "Util/Registry/RegistryHives.h"
#include "Util/Restore/RestoreHiveFiles.h"
#include "Util/Restore/RestoreJob.h"
#include "Util/Restore/RestoreJobSteps.h"
#include "Util/Restore/RestorePlacementPort.h"
#include "Class/RestoreNodePaths.h"
#include "Util/Restore/RestoreRollback.h"
#include "Util/Restore/RestoreTargetPaths.h"
#include "Util/Restore/RestoreUnwritten.h"

#include <mutex>

namespace {

// The lock guards the function object, since one thread may replace it while download threads copy
// it.
struct DownloaderSeam {
    std::mutex lock;
    RestoreFileDownloader downloader;
};

// Allocated once and never freed, so a thread still running while the process exits can't meet a
// destroyed mutex. The language makes the first call's initialisation thread-safe.
DownloaderSeam& Seam()
{
    static DownloaderSeam* const seam = new DownloaderSeam();
    return *seam;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// With sizeHigh 1 and sizeLow 5 the size is 4294967301.
uint64_t SizeOf(const XFile& file)
{
    return (static_cast<uint64_t>(file.sizeHigh) << 32) | file.sizeLow;
}

// A path for the list of items not restored when the file has none at the destination.
std::wstring NameForList(const XFile* file)
{
    std::wstring path;
    if (file != nullptr)
        NodePath(file, path);
    return path;
}

// Whether the connection still reaches its repository: a session logged in and, for a local
// repository, its chunk folder still there (a drive unplugged or a share gone keeps the login).
bool RepositoryReachable(const OpenSSL& connection)
{
    // The login is tested first, so the chunk folder is looked up only for a client that exists
    // and is logged in.
    if (!connection.client || !connection.client->LoggedIn())
        return false;
    if (!connection.client->Local())
        return true;
    const DWORD attributes = GetFileAttributesW(connection.client->DataArea().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Why a file the repository still reaches could not be restored: a write into its destination
// folder that failed names that folder and the system's error (a full disk, the folder gone).
std::wstring ReachableFailure(const OpenSSL& connection, const std::wstring& folder, int result)
{
    // The causes are tried from the most specific down: the -1 result, then a write error at the
    // destination, then a missing chunk, and the general text only when none applies.
    if (result == -1)
        return L"the chunk cipher could not be set up";
    const unsigned long error = connection.client ? connection.client->DestinationError() : 0;
    if (error != 0)
        return DestinationWriteReason(L"the destination " + folder + L" could not be written", folder, error);
    if (connection.client && connection.client->ChunkMissing())
        return kDataMissing;
    return L"the download failed";
}

// Why no connection to the repository could be made: a file of a repository that is there (its key,
// the user's file) gone, spoilt or replaced is named, as the connection refused found it; anything
// else is the repository out of reach.
std::wstring LostRepositoryReason(const XInventory& job)
{
    // Only the first fault noted is looked at. If it is of another kind, the general reason is
    // given even when a later fault names a file.
    const RepositoryFaultNote note = job.statistics.repositoryFaults.First();
    if (note.fault == RepositoryFault::FileMissing || note.fault == RepositoryFault::FileUnreadable ||
        note.fault == RepositoryFault::FileChanged)
        return RepositoryFaultCause(note);
    return kRepositoryLost;
}

// Lists a failed download; true when the repository can't be reached at all, since every later
// file would spend the connection's retries again: the restore stops, and what it does not get to
// is listed for the same reason.
bool ListFailure(XInventory& job, OpenSSL& connection, const std::wstring& folder, const std::wstring& path,
                 int result, const wchar_t* function)
{
    if (RepositoryReachable(connection)) {
        job.notRestored.Add(function, path, ReachableFailure(connection, folder, result));
        return false;
    }
    // An abort ends the session too: that is no lost repository.
    if (job.statistics.result == JOB_ABORTED) {
        // Ends the loop without a new failure code, so the job keeps JOB_ABORTED as its result.
        job.notRestored.Add(function, path, UnwrittenReason(job));
        return true;
    }
    XLOG(LogLevelError, function, L"No connection to the repository: the restore stops.\n");
    const std::wstring reason = LostRepositoryReason(job);
    // The reason is recorded before Fail, so that a loop on another thread which stops on the
    // failed flag finds the reason already set.
    RestoreStopsBecause(job, reason);
    job.statistics.Fail(JOB_DATA_UPLOAD_FAILED);
    job.notRestored.Add(function, path, reason);
    return true;
}

void SetCompletedCaption(const XInventory& job)
{
    const SYSTEMTIME& start = job.statistics.dataStart[0];
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    // The array has one element more than the longest elapsed text, for the terminating null.
    wchar_t caption[kElapsedTextMax + 1] = {};
    FormatElapsedTime(caption, L"    Restore Data (Completed in %02i:%02i:%02i)", start, now, PausedSpans());
    SetBarCaption(ProgressBar::Stage3, caption);
}

} // namespace

bool OpenRestoreData(XInventory& job, const wchar_t* function)
{
    XRunStats& statistics = job.statistics;
    g_Environment.currentDestination = 0;
    // Entries that already exist are kept and only index 0 is reset below. Without one, each [0]
    // that follows would be out of range.
    if (statistics.dataObjectsTotal.empty())
        statistics.MakeDestinationEntries(1);
    uint64_t bytes = 0;
    // A null entry adds no bytes here but still counts as an object in the total below, which
    // takes the plain list sizes.
    for (const std::vector<XFile*>* list : {&job.deletedFiles, &job.filesToRestore})
        for (const XFile* file : *list)
            if (file != nullptr)
                bytes += SizeOf(*file);
    statistics.dataObjectsTotal[0] = static_cast<int32_t>(job.deletedFiles.size() + job.filesToRestore.size());
    statistics.dataObjectsDone[0] = 0;
    statistics.dataBytesTotal[0] = bytes;
    statistics.dataBytesDone[0] = 0;
    statistics.dataBytesSent[0] = 0;
    GetLocalTime(&statistics.dataStart[0]);

    const std::wstring& systemDrive = g_Environment.systemDrive;
    XLOG(LogLevelDetail, function, L"Restore Registry Check RDEST: %s SYSDRIVE: %s\r\n", job.restoreDestination.c_str(),
         systemDrive.c_str());
    const bool rollback = IsRollback(job.restoreDestination, systemDrive, job.restoreFlags[kComputerRestoreFlag] != 0,
                                     g_Environment.peMode != 0);
    if (rollback) {
        XLOG(LogLevelError, function, L"RollBack (Restoring to active windows instance.)\r\n");
        // IsHiveFile matches against this list, so it has to be read before the first file is
        // restored; otherwise the loops would take hive files for ordinary ones.
        GetHiveList();
    }
    return rollback;
}

void AddHiveFileSizes(XInventory& job, bool rollback, const wchar_t* function)
{
    if (!rollback)
        return;
    for (void* node : job.registryFilesToRestore) {
        const auto* file = static_cast<const XFile*>(node);
        if (file == nullptr)
            continue;
        std::wstring folder, path;
        // The path serves only the log line, so the result is not tested: a file without a target
        // still adds its size.
        RestoreFileTarget(job, file, folder, path);
        XLOG(LogLevelDetail, function, L"Calc Registry File: %s\r\n", path.c_str());
        job.statistics.dataBytesTotal[0] += SizeOf(*file);
    }
}

uint64_t StartRestoreDataProgress(XInventory& job, const wchar_t* function)
{
    const int32_t total = job.statistics.dataObjectsTotal[0];
    // An empty restore gets 1 instead of 0, so the bar has a range and CloseRestoreData can fill
    // it.
    const uint64_t maximum = total > 0 ? static_cast<uint64_t>(total) : 1;
    PostBarMessage(ProgressBar::Stage3, BarCommand::SetMax, maximum);
    PostBarMessage(ProgressBar::Stage3, BarCommand::SetBase, 0);
    PostProgressText(L"Restoring Data...", 3);
    // The Analyze step's explanation would otherwise stay through the rest of the restore.
    SetProgressExplanation(kRestoreDataExplanation);
    XLOG(LogLevelLifecycle, function, L"Restoring %i Files.\n", static_cast<int>(maximum));
    return maximum;
}

bool RestoreFileTarget(const XInventory& job, const XFile* file, std::wstring& folder, std::wstring& path)
{
    // Both are emptied first, and path again when it holds no separator, so a caller never sees a
    // leftover from an earlier file after false.
    folder.clear();
    path.clear();
    if (file == nullptr || file->name == nullptr || !RestoreTargetPath(job, file, path))
        return false;
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) {
        path.clear();
        return false;
    }
    // The separator stays with the folder: "D:\Out\a.txt" has its last one at index 6, so the
    // first 7 characters give "D:\Out\".
    folder = path.substr(0, slash + 1);
    return true;
}

FileOutcome RestoreListedFile(XInventory& job, OpenSSL& connection, XFile* file, bool rollback, const wchar_t* kind,
                              const wchar_t* function)
{
    std::wstring folder, path;
    // The target is worked out before the reparse point test, so a reparse point whose path can't
    // be made is listed rather than skipped.
    if (!RestoreFileTarget(job, file, folder, path)) {
        job.notRestored.Add(function, NameForList(file), NoTargetPathReason(job, file));
        return FileOutcome::NotRestored;
    }
    XLOG(LogLevelDetail, function, L"Restoring %sFile: %s\r\n", kind, path.c_str());
    if ((file->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return FileOutcome::Skipped;
    if (rollback) {
        // A hive file is left to DownloadHiveFiles, which takes it from registryFilesToRestore
        // after the loops.
        if (IsHiveFile(path)) {
            XLOG(LogLevelDetail, function, L"Skipping Restore of %sFile: %s\r\n", kind, path.c_str());
            return FileOutcome::Skipped;
        }
        XLOG(LogLevelDetail, function, L"Restore %sFile: %s\r\n", kind, path.c_str());
    }
    return DownloadOrList(job, connection, file, folder, path, function);
}

FileOutcome DownloadOrList(XInventory& job, OpenSSL& connection, XFile* file, const std::wstring& folder,
                           const std::wstring& path, const wchar_t* function)
{
    // Without safe restore a folder at the path can't go aside: the download would be spent.
    if (g_Options.safeRestore == 0 && FolderHoldsName(path)) {
        job.notRestored.Add(function, path, kFolderHoldsName);
        return FileOutcome::NotRestored;
    }
    // Only 1 counts as restored; 0 and -1 both go to ListFailure, which tells them apart for the
    // reason.
    const int result = DownloadRestoreFile(connection, file, folder);
    if (result == 1)
        return FileOutcome::Restored;
    return ListFailure(job, connection, folder, path, result, function) ? FileOutcome::NoConnection
                                                                : FileOutcome::NotRestored;
}

bool RestoreFileList(XInventory& job, OpenSSL& connection, const std::vector<XFile*>& files, bool rollback,
                     const wchar_t* kind, const wchar_t* function, size_t* next)
{
    size_t unused = 0;
    // Without a caller's counter the loop counts in the local, so the body needs no second form.
    size_t& at = next != nullptr ? *next : unused;
    bool stopped = false;
    for (at = 0; at < files.size() && !stopped;) {
        stopped = RestoreDataStopped(job);
        if (stopped)
            break;
        stopped = RestoreListedFile(job, connection, files[at], rollback, kind, function) == FileOutcome::NoConnection;
        // Advanced only after the file's outcome is known. If the call throws, the index still
        // points at that file; if it answers NoConnection, the file is already listed and must be
        // passed over. With 5 files and the connection lost at index 2, indexes 3 and 4 remain to
        // be listed; a stop seen before index 2 leaves 2, 3 and 4.
        ++at;
    }
    if (!stopped)
        return true;
    const size_t from = at;
    // Moved to the end before the listing, so a caller that lists the rest after a throw doesn't
    // list these files twice.
    at = files.size();
    ListUnwrittenFiles(job, files, from, rollback, function);
    return false;
}

bool DownloadHiveFiles(XInventory& job, OpenSSL& connection, bool rollback, const wchar_t* function)
{
    if (!rollback)
        return true;
    XLOG(LogLevelDetail, function, L"Restore Registry Files\r\n");
    const std::vector<void*>& hives = job.registryFilesToRestore;
    for (size_t at = 0; at < hives.size(); ++at) {
        if (RestoreDataStopped(job)) {
            // This hive file hasn't been tried, so the listing starts with it. After a lost
            // connection below it starts at the next one, as DownloadOrList has already listed the
            // current file.
            ListUnwrittenHiveFiles(job, at, function);
            return false;
        }
        auto* file = static_cast<XFile*>(hives[at]);
        std::wstring folder, path;
        if (!RestoreFileTarget(job, file, folder, path)) {
            job.notRestored.Add(function, NameForList(file), NoTargetPathReason(job, file));
            continue;
        }
        if ((file->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            continue;
        if (DownloadOrList(job, connection, file, folder, path, function) == FileOutcome::NoConnection) {
            ListUnwrittenHiveFiles(job, at + 1, function);
            return false;
        }
    }
    return true;
}

void CloseRestoreData(XInventory& job, bool stopped, uint64_t barMaximum, const wchar_t* function)
{
    // Runs before the stopped test and before notRestored is counted, so a hive failure it lists
    // holds back the success text.
    FinishRestoredHive(job, function);
    if (stopped)
        return;
    PostBarMessage(ProgressBar::Stage3, BarCommand::SetPos, barMaximum);
    GetLocalTime(&job.statistics.dataEnd[0]);
    SetCompletedCaption(job);
    XLOG(LogLevelLifecycle, function, L"Restore Data Finished.\n");
    if (job.notRestored.Count() == 0 && job.statistics.failed == 0)
        PostStatusText(L"Files Restore Completed Successfully!");
}

bool RestoreDataStopped(const XInventory& job)
{
    // The wait comes before the flag is read, so a failure set during a pause is seen as soon as
    // the wait ends.
    WaitWhilePaused();
    return job.statistics.failed != 0;
}

int DownloadRestoreFile(OpenSSL& connection, XFile* file, const std::wstring& folder)
{
    RestoreFileDownloader downloader;
    {
        // The function is copied under the lock and called outside it; holding the lock through a
        // download would make parallel threads take turns.
        DownloaderSeam& seam = Seam();
        std::lock_guard<std::mutex> hold(seam.lock);
        downloader = seam.downloader;
    }
    if (downloader)
        return downloader(connection, file, folder);
    InstallRestorePlacement();
    return connection.DownloadXFile(file, folder);
}

// An empty function brings back the real download. A call that has already taken its copy finishes
// with the old one.
void SetRestoreFileDownloader(RestoreFileDownloader downloader)
{
    DownloaderSeam& seam = Seam();
    std::lock_guard<std::mutex> hold(seam.lock);
    seam.downloader = std::move(downloader);
}
