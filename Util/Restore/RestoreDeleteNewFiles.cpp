/*
 * Deletes the scan's new files one by one, after gathering once what must stay: the folded paths
 * the restore wrote and the sources of pending renames. Each file passes through one chain of
 * checks that yields the reason to keep it, or an empty string. Directories that lose a file are
 * collected on the way and get their times back after the last deletion, because a further
 * deletion in the same directory would change them again.
 */
#include "Util/Restore/RestoreDeleteNewFiles.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Base/PathCase.h"
#include "Util/Restore/RestoreTargetPaths.h"
#include "Util/Restore/RestoreTemporaries.h"
#include "Util/Scan/ScanCompare.h"
#include "Util/Restore/RestoredDirTimes.h"

#include <windows.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {

constexpr const wchar_t* kFunction = L"RestoreDeleteNewFiles";

std::wstring WorkingFolder()
{
    return g_Environment.workingFolder.empty() ? WorkingDirectory() : g_Environment.workingFolder;
}

bool InsideAny(const std::wstring& path, const std::vector<std::wstring>& folders)
{
    return std::any_of(folders.begin(), folders.end(),
                       [&path](const std::wstring& folder) { return PathInsideFolder(path, folder); });
}

// A path that climbs out of the folder it names is no path inside it.
bool HasDotDot(const std::wstring& path)
{
    // "C:\Data\..\x" begins with C:\Data yet names C:\x. A forward slash anywhere counts too,
    // since "/../" would slip past the backslash patterns. A name such as "a..b" passes.
    return path.find(L"\\..\\") != std::wstring::npos || path.find(L"/") != std::wstring::npos ||
           (path.size() >= 3 && path.compare(path.size() - 3, 3, L"\\..") == 0);
}

// Every path this restore wrote or created, case folded.
std::unordered_set<std::wstring> WrittenPaths(const XInventory& job)
{
    std::unordered_set<std::wstring> paths;
    std::wstring path;
    // Both lists count: missing files and changed ones. A file without a target path was not
    // written under one, so it adds nothing.
    for (const std::vector<XFile*>* files : {&job.deletedFiles, &job.filesToRestore})
        for (const XFile* file : *files)
            if (RestoreTargetPath(job, file, path))
                paths.insert(FoldPathCase(path));
    for (const XDir* dir : job.deletedDirs)
        if (RestoreTargetPath(job, dir, path))
            paths.insert(FoldPathCase(WithoutJunctionText(path)));
    return paths;
}

// What the deletion must never take, besides the restore's own paths.
struct Kept {
    // Holds folded paths, so a lookup must fold its path first; `pending` is asked with the path
    // as it stands.
    std::unordered_set<std::wstring> written;
    PendingRenameSources pending;
};

std::wstring WhyStays(const XInventory& job, const Kept& kept, const std::wstring& path)
{
    // The first check that matches gives the reason, so the order decides what the log says, not
    // whether the file stays.
    if (HasDotDot(path) || !InsideAny(path, RestoredTreeRoots(job)))
        return L"outside the restored tree";
    const std::wstring folded = FoldPathCase(path);
    // The marker search starts at the last backslash, so it looks at the file's own name: a file
    // x.txt in a folder "A.ORVEL.B" is not held back by its folder.
    const size_t slash = folded.rfind(L'\\');
    if (folded.find(L".ORVEL.", slash == std::wstring::npos ? 0 : slash) != std::wstring::npos)
        return L"a safe-restore copy";
    // `slash` was found in the folded path but cuts the unfolded one, which relies on folding to
    // keep the length.
    if (IsRestoreTemporaryName(path.substr(slash == std::wstring::npos ? 0 : slash + 1)))
        return L"a restore's temporary file";
    if (kept.pending.Contains(path))
        return L"it replaces a file at the next start";
    if (kept.written.count(folded) != 0)
        return L"the restore wrote this path";
    const std::wstring working = WorkingFolder();
    if (!working.empty() && (PathInsideFolder(path, working) || folded == FoldPathCase(working)))
        return L"inside the program's working folder";
    return std::wstring();
}

// Deletes one new file; its directory, when the backup holds it, is returned in `touched`.
void DeleteOne(const XInventory& job, const Kept& kept, const XFile* file, std::vector<const XDir*>& touched)
{
    std::wstring path;
    if (!RestoreTargetPath(job, file, path)) {
        XLOG(LogLevelError, kFunction, L"Kept new file without a target path\n");
        return;
    }
    const std::wstring reason = WhyStays(job, kept, path);
    if (!reason.empty()) {
        XLOG(LogLevelError, kFunction, L"Kept file %s: %s\n", path.c_str(), reason.c_str());
        return;
    }
    // A failure, such as a file in use or read-only, is logged and the step goes on; the directory
    // is then not marked as touched.
    if (!DeleteFileW(path.c_str())) {
        XLOG(LogLevelError, kFunction, L"Error Deleting file %s\nError: %d\n", path.c_str(),
             static_cast<int>(GetLastError()));
        return;
    }
    XLOG(LogLevelError, kFunction, L"Deleted file %s\n", path.c_str());
    // A directory new at the destination has no backed-up time to put back. The search keeps
    // entries unique: three files deleted from one folder add it once.
    const XDir* parent = file->parent;
    if (parent != nullptr && parent->state != NodeNew &&
        std::find(touched.begin(), touched.end(), parent) == touched.end())
        touched.push_back(parent);
}

// A deletion changed each directory's last-write time: the backed-up one goes back.
void RestoreTouchedTimes(const XInventory& job, const std::vector<const XDir*>& touched)
{
    for (const XDir* dir : touched) {
        std::wstring path;
        if (!RestoreTargetPath(job, dir, path))
            continue;
        path = WithoutJunctionText(path);
        if (path.find(L"System Volume Information") == std::wstring::npos)
            SetRestoredDirTimes(dir, path);
    }
}

} // namespace

std::wstring WhyNewFileStays(const XInventory& job, const std::wstring& path)
{
    // Builds both sets for this one path, whereas the deletion step builds them once for all its
    // files.
    Kept kept;
    kept.written = WrittenPaths(job);
    if (!kept.pending.Read(kFunction))
        return L"the pending file renames can't be read";
    return WhyStays(job, kept, path);
}

void RestoreDeleteNewFiles()
{
    XInventory* job = g_Inventory;
    if (job == nullptr)
        return;
    XLOG(LogLevelError, kFunction, L"Restore - Delete New Files Check\n");
    if (g_Options.deleteNewFiles == 0)
        return;
    XLOG(LogLevelError, kFunction, L"Restore - Delete %i New Files\n", static_cast<int>(job->newFiles.size()));
    Kept kept;
    kept.written = WrittenPaths(*job);
    // Without them no file can be shown not to wait for the next start: none is deleted.
    if (!kept.pending.Read(kFunction))
        return;
    std::vector<const XDir*> touched;
    for (const XFile* file : job->newFiles)
        DeleteOne(*job, kept, file, touched);
    // Has to follow the whole loop, or the next deletion would overwrite a time just put back.
    RestoreTouchedTimes(*job, touched);
}
