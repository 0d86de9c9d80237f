/*
 * Maps nodes of the backup tree to paths on the destination. Both RestoreTargetPath overloads
 * first reject nodes with a folded name conflict, then split by kind of restore: drive and
 * computer restores go to NodeDestinationPath, folder restores build the path from the parent
 * links below the restore root. NoTargetPathReason repeats the conflict test to explain a refusal.
 */
#include "Util/Restore/RestoreTargetPaths.h"

#include "Class/XTreeLookup.h"
#include "Util/Restore/RestoreJob.h"
#include "Class/RestoreNodePaths.h"

namespace {

// The restore destination, then "\" and each name below the restore root down to `dir`. False
// when `dir` is not below the root.
bool PathBelowRestoreRoot(const XInventory& job, const XDir* dir, std::wstring& path)
{
    const auto* root = static_cast<const XDir*>(job.restoreRoot);
    std::vector<const XDir*> chain;
    // Climbs from `dir` to the root, then joins the names in reverse. With the destination
    // "D:\Out", a directory a\b below the root gives "D:\Out\a\b", and the root itself gives
    // "D:\Out". The caller must have ruled out a null root, which a null parent would match.
    for (const XDir* at = dir; at != root; at = static_cast<const XDir*>(at->parent)) {
        if (at == nullptr || at->isRoot != 0)
            return false;
        chain.push_back(at);
    }
    path = job.restoreDestination;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at)
        path += L"\\" + XWString((*at)->name);
    return path.size() <= kMaxPathChars;
}

bool Fail(std::wstring& path)
{
    // The path may already be partly or wholly built when a later check fails; clearing it keeps a
    // caller from using it.
    path.clear();
    return false;
}

// Where the walk for folded names stops: names above a folder restore's root are not written.
const void* ConflictStop(const XInventory& job)
{
    return IsFolderRestore(job) ? job.restoreRoot : nullptr;
}

} // namespace

bool IsFolderRestore(const XInventory& job)
{
    return job.restoreFlags[kComputerRestoreFlag] == 0 && job.restoreFlags[kDriveRestoreFlag] == 0;
}

bool RestoreTargetPath(const XInventory& job, const XDir* dir, std::wstring& path)
{
    if (dir == nullptr || job.nameConflicts.InChain(dir, ConflictStop(job)))
        return Fail(path);
    if (!IsFolderRestore(job))
        return NodeDestinationPath(dir, path);
    if (job.restoreRoot == nullptr || !RestorableChain(dir) || !PathBelowRestoreRoot(job, dir, path))
        return Fail(path);
    return true;
}

bool RestoreTargetPath(const XInventory& job, const XFile* file, std::wstring& path)
{
    if (file == nullptr || file->parent == nullptr || job.nameConflicts.InChain(file, ConflictStop(job)))
        return Fail(path);
    if (!IsFolderRestore(job))
        return NodeDestinationPath(file, path);
    if (job.restoreRoot == nullptr || !RestorableChain(file) || !PathBelowRestoreRoot(job, file->parent, path))
        return Fail(path);
    path += L"\\" + XWString(file->name);
    // PathBelowRestoreRoot measured only the folder's path, so the length is checked again with
    // the file name added.
    if (path.size() > kMaxPathChars)
        return Fail(path);
    return true;
}

std::wstring NoTargetPathReason(const XInventory& job, const XFile* file)
{
    return job.nameConflicts.InChain(file, ConflictStop(job)) ? kFoldedNameReason : L"no target path";
}

std::wstring NoTargetPathReason(const XInventory& job, const XDir* dir)
{
    return job.nameConflicts.InChain(dir, ConflictStop(job)) ? kFoldedNameReason : L"no target path";
}

// The drive's colon is no match, as a backslash follows it: "D:\link:?x" gives "D:\link".
std::wstring WithoutJunctionText(const std::wstring& path)
{
    const size_t mark = path.find(L":?");
    return mark == std::wstring::npos ? path : path.substr(0, mark);
}

std::vector<std::wstring> RestoredTreeRoots(const XInventory& job)
{
    if (IsFolderRestore(job))
        return job.restoreDestination.empty() ? std::vector<std::wstring>() : std::vector<std::wstring>{job.restoreDestination};
    std::vector<std::wstring> roots;
    // Drives without a destination have an empty name and are left out.
    for (const std::wstring& root : job.destinationDriveNames)
        if (!root.empty())
            roots.push_back(root);
    return roots;
}
