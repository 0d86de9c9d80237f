/*
 * Gives restored directories and files their recorded metadata once the files have been written.
 * RestoreACLS gathers the job, the progress bar and the paths not restored into one AclRun, which
 * every pass shares. Created directories come first, then directories found at the destination,
 * missing files and changed files. A pass that finds the job failed ends the whole run, leaving
 * later items as they are.
 */
#include "Util/Restore/RestoreAcls.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Util/Analyze/Analyze.h"
#include "Util/Restore/DeferredReplace.h"
#include "Base/PathCase.h"
#include "Base/Progress.h"
#include "Util/Restore/RestoreFinalizeBar.h"
#include "Util/Restore/RestoreMetadata.h"
#include "Util/Restore/RestoreTargetPaths.h"
#include "Util/Restore/RestoredFileMetadata.h"
#include "Util/Restore/RestoredDirTimes.h"

#include <unordered_set>
#include <vector>

namespace {

constexpr const wchar_t* kFunction = L"RestoreACLS";

struct AclRun {
    XInventory& job;
    FinalizeBar& bar;
    // Only chooses the wording of some log lines; the work is the same either way.
    bool folder;
    // The paths listed as not restored, case folded.
    std::unordered_set<std::wstring> notRestored;

    bool Stopped() const
    {
        // The wait comes before the test, so a job that failed during a pause is stopped before
        // its next item.
        WaitWhilePaused();
        return job.statistics.failed != 0;
    }
};

// Copies the list once, so a file lookup doesn't walk it again; paths added later are not seen.
// Lookups must fold their path the same way.
std::unordered_set<std::wstring> NotRestoredPaths(const XInventory& job)
{
    std::unordered_set<std::wstring> paths;
    for (const NotRestoredItem& item : job.notRestored.Items())
        paths.insert(FoldPathCase(item.path));
    return paths;
}

// A junction's path carries its reparse text: cut it off, said so.
std::wstring Fixed(const std::wstring& path)
{
    const std::wstring cut = WithoutJunctionText(path);
    // A change of length is the sign that something was cut, and only then is it logged.
    if (cut.size() != path.size())
        XLOG(LogLevelError, kFunction, L"Restore ACL Fix: %s\r\n", cut.c_str());
    return cut;
}

void RestoreDirMetadata(const XDir* dir, const std::wstring& path)
{
    // Matches anywhere in the path, so directories below that folder are skipped too.
    if (path.find(L"System Volume Information") != std::wstring::npos) {
        XLOG(LogLevelError, kFunction, L"Skipped ACL: %s\r\n", path.c_str());
        return;
    }
    GiveRestoredDirMetadata(dir, path);
}

// Pass 2: the directories the directory step created.
bool CreatedDirs(AclRun& run)
{
    XLOG(LogLevelLifecycle, kFunction, L"Restore %i Deleted Directory ACLs.\n", static_cast<int>(run.job.deletedDirs.size()));
    for (const XDir* dir : run.job.deletedDirs) {
        if (run.Stopped())
            return false;
        std::wstring path;
        if (RestoreTargetPath(run.job, dir, path)) {
            XLOG(LogLevelDetail, kFunction, L"Restore D ACLD2: %s\r\n", path.c_str());
            RestoreDirMetadata(dir, WithoutJunctionText(path));
        }
        // Entries without a target path are counted as well: progress follows the entries handled,
        // not the metadata given.
        ++g_AnalyzeItemsDone;
        run.bar.Advance();
    }
    return true;
}

// Pass 3: every directory of the backup the scan met at the destination; writing the files in it
// changed its last-write time.
bool FoundDirs(AclRun& run)
{
    XLOG(LogLevelLifecycle, kFunction, L"Restore %i Changed Directory ACLs.\n", static_cast<int>(run.job.foundDirs.size()));
    for (const XDir* dir : run.job.foundDirs) {
        if (run.Stopped())
            return false;
        std::wstring path;
        if (RestoreTargetPath(run.job, dir, path)) {
            XLOG(LogLevelDetail, kFunction, run.folder ? L"Restore C ACLD1: %s\r\n" : L"Restore C ACLD2: %s\r\n",
                 path.c_str());
            RestoreDirMetadata(dir, Fixed(path));
        }
        run.bar.Advance();
    }
    return true;
}

void RestoreFileMetadata(AclRun& run, const XFile* file)
{
    std::wstring path;
    if (!RestoreTargetPath(run.job, file, path))
        return;
    XLOG(LogLevelDetail, kFunction, run.folder ? L"Restore D ACLF1: %s\r\n" : L"Restore D ACLF2: %s\r\n", path.c_str());
    // Cut before the checks, so that all of them and the final write work on the same path.
    path = Fixed(path);
    if (run.notRestored.count(FoldPathCase(path)) != 0) {
        XLOG(LogLevelDetail, kFunction, L"Not restored, left as it is: %s\r\n", path.c_str());
        return;
    }
    // The file standing here is still the old one. DeferReplacement has already put the record's
    // metadata on the waiting bytes, so writing it here would only change the file about to be
    // replaced.
    if (ReplacementDeferred(path)) {
        XLOG(LogLevelDetail, kFunction, L"Replaced at the next start, left as it is: %s\r\n", path.c_str());
        return;
    }
    if (CarriesNodeMetaData(file, path)) {
        XLOG(LogLevelDetail, kFunction, L"Placed with its metadata: %s\r\n", path.c_str());
        return;
    }
    GiveFileMetadata(file, path);
}

// Passes 4 and 5: the missing and the changed files.
bool Files(AclRun& run, const std::vector<XFile*>& files, const wchar_t* heading)
{
    // The heading is the format string itself, so it needs exactly one %i for the count.
    XLOG(LogLevelLifecycle, kFunction, heading, static_cast<int>(files.size()));
    for (const XFile* file : files) {
        if (run.Stopped())
            return false;
        RestoreFileMetadata(run, file);
        run.bar.Advance();
    }
    return true;
}

} // namespace

void RestoreACLS()
{
    // Read once, so all passes work on the same job even if the global pointer changes.
    XInventory* job = g_Inventory;
    if (job == nullptr)
        return;
    FinalizeBar bar(*job);
    // Holds references to the job and the bar, so both must outlive it.
    AclRun run{*job, bar, IsFolderRestore(*job), NotRestoredPaths(*job)};
    if (!CreatedDirs(run) || !FoundDirs(run))
        return;
    if (!Files(run, job->deletedFiles, L"Restore %i Deleted File ACLs.\n"))
        return;
    // The result is dropped because no pass follows that a stop would have to prevent.
    Files(run, job->filesToRestore, L"Restore %i Restored File ACLs.\n");
}
