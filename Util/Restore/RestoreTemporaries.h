#pragma once
#include <string>
#include <unordered_set>
#include <vector>

class XInventory;

// The restore's temporary files. Every restored file is written beside its destination under a
// name of its own ("~orvel-PID-N.part") and takes its real name only when it is whole. One found
// later is either waiting for the next start of Windows (the source of a pending rename, to be
// kept at any price: it holds the restored bytes) or spent: a restore that was killed part way
// (power lost, the process ended) left it.

// The temporary name of a process's `serial`-th restored file.
std::wstring RestoreTemporaryName(unsigned long processId, unsigned long serial);
// Whether a file name (no folder) is a restore's temporary name, in any case.
bool IsRestoreTemporaryName(const std::wstring& name);

// A path as a pending rename's source and a restore's path are compared: the native "\??\" and the
// "\\?\" or "\\.\" forms without their prefix, a volume GUID path ("Volume{...}\") by its drive
// letter when the volume has one, in one case. Two paths that name one file give one key.
std::wstring PendingRenameKey(const std::wstring& path);

// The sources of the file renames this machine carries out at its next start
// (PendingFileRenameOperations), read once. Any thread may ask a read set.
class PendingRenameSources {
public:
    // Reads the sources; false (logged under `function`) when they can't be read. No value: none.
    bool Read(const wchar_t* function);
    // Whether `path` is one of them, compared through PendingRenameKey.
    bool Contains(const std::wstring& path) const;

private:
    std::unordered_set<std::wstring> sources_;
};

// Deletes the spent temporaries among `paths`: each with a temporary's name that is no source of a
// pending rename; every other path stays. Nothing at all when the pending renames can't be read.
// Each deletion and failure is logged under `function`. Any thread, while no download of this
// process writes into those folders.
void RemoveSpentTemporaries(const std::vector<std::wstring>& paths, const wchar_t* function);

// The folder, drive or computer restore: the spent temporaries among the new files its scan found
// in the folders it restores into. Called before its first download.
void RemoveSpentTemporaries(const XInventory& job, const wchar_t* function);

// The file restore: the spent temporaries in its destination folder. Called before its first
// download.
void RemoveSpentTemporariesIn(const std::wstring& folder, const wchar_t* function);
