#pragma once
#include <windows.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Why a destination's repository could not take a backup, as the system told it: the summary names
// the cause (space to free, a drive to reconnect) instead of the step that met it. HistoryDiskFull:
// the disk of the destination's history folder on this computer, where the run's inventory is saved
// before it goes to the repository, is full. WriteFailed: the repository's folders are there, but
// the system refused a write into them (a device error, a drive not ready, a refused access).
// FileMissing: the repository's folders are there but a file of it (its key, the user's file) is
// not. ChunkNameTaken: a folder stands where a chunk's file belongs, so no backup can store that
// chunk until it is moved away. NotMade: the repository folder is missing and the user declined
// to have it made. FileChanged: a file of the repository (its key) was replaced by another while
// the job ran, so the job's later connections no longer find what its first one judged. Moved: a
// folder on the way to the repository's data is gone while the folder that held it is there (moved
// away or removed, its drive still connected); Unreachable: the folder and the one that held it are
// gone (a drive removed, a share lost).
enum class RepositoryFault { None, DiskFull, Unreachable, HistoryDiskFull, WriteFailed, FileMissing, ChunkNameTaken,
                             NotMade, FileUnreadable, FileChanged, Moved };

struct RepositoryFaultNote {
    RepositoryFault fault = RepositoryFault::None;
    // The folder the cause concerns: for a full disk the repository's folder as the user chose it
    // (the history folder for HistoryDiskFull), for Unreachable and Moved the first folder on the way to the
    // repository's data that is gone, for WriteFailed the repository's folder, for NotMade the
    // repository folder that is missing; the file for FileMissing, the chunk's path for
    // ChunkNameTaken.
    std::wstring folder;
    // The system's error of the write that met the cause; 0 when no write met it (a login that
    // found the folder gone).
    unsigned long error = 0;
};

// The causes met at each destination of a run. The upload threads note at once; the first cause
// noted for a destination stands (what follows a full disk or a lost drive is its consequence).
class RepositoryFaults {
public:
    void Note(int destination, RepositoryFault fault, const std::wstring& folder, unsigned long error = 0);
    RepositoryFaultNote Of(size_t destination) const;
    // The fault of the first destination that met one (none when none did).
    RepositoryFaultNote First() const;
    // A repository whose DATA folder was missing while its users' kept inventories were there, and
    // which a connection made anew: the backup goes on, but the earlier backups' data is gone.
    // `data` is the folder made; empty for a destination where that did not happen.
    void NoteDataMadeAnew(int destination, const std::wstring& data);
    std::wstring DataMadeAnew(size_t destination) const;
    // A repository that held backups whose key file `keyFile` was missing (`missing`) or could not
    // be read, and which a connection replaced with a new key: this computer's history of it starts
    // in a new folder, the earlier one stays where it was.
    void NoteKeyMadeAnew(int destination, const std::wstring& keyFile, bool missing);
    // The key file replaced for the destination (empty when none was) and whether it was missing.
    std::wstring KeyMadeAnew(size_t destination, bool* missing = nullptr) const;
    void Clear();

private:
    struct KeyReplaced {
        std::wstring file;
        bool missing = false;
    };
    mutable std::mutex lock_;
    std::vector<RepositoryFaultNote> notes_;
    std::vector<std::wstring> madeAnew_;
    std::vector<KeyReplaced> keysMadeAnew_;
};

// The cause a failed write into a local repository shows: the system's full-disk errors are a full
// disk; any other error while a folder on the way to the repository's data can no longer be
// reached is a folder gone (a drive removed, a share lost, the folder moved away); any other error
// with every folder there is a write the system refused. A failed write always has a cause.
RepositoryFault WriteFailureCause(DWORD error, bool folderReached);
// Whether the system's `error` says the disk written to has no room left.
bool DiskFullError(DWORD error);
