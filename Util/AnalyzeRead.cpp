/*
 * Reads file data and security descriptors through backup streams and hands them to the hashing
 * side of the analyze phase. DoAnalyze runs three threads, one for descriptors, one that reads
 * files and one for AnalyzeWork, and joins them before it lets go of the ring published in
 * g_StreamAnalyze. For each file ReadOne commits a descriptor record and then the data pieces to
 * that ring, marks the file and signals an event. Descriptors read by AnalyzeACL bypass the ring
 * and go into the inventory's own table. The loops watch JobFailed, so a failure on one thread
 * also ends the others' work.
 */
#include "Util/Analyze.h"

#include "Class/HotFileRule.h"
#include "Class/InventoryFormat.h"
#include "Class/XLog.h"
#include "Class/XStreamAnalyze.h"
#include "Class/XTreeLookup.h"
#include "Util/AnalyzeShared.h"
#include "Util/Privileges.h"
#include "Util/Progress.h"
#include "Util/ScanCompare.h"
#include "Util/TextConvert.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

// Set to 1 when the reader thread ends, whether it completed, stopped or threw; DoAnalyze clears
// it before the next phase's threads start.
std::atomic<uint8_t> g_AnalyzeReadDone{0};
// Counts the directories and reread files AnalyzeACL has dealt with, including those whose
// descriptor could not be read.
std::atomic<int32_t> g_AnalyzeItemsDone{0};

using namespace AnalyzeShared;

namespace AnalyzeShared {

namespace {

// An auto-reset event: one signal releases one waiter, and several signals before a wait merge
// into one. A woken thread must therefore look at the shared state again and not count its wakes.
HANDLE ReaderEvent()
{
    // Never closed: it serves every analyze phase of the process.
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

} // namespace

void SignalReader()
{
    SetEvent(ReaderEvent());
}

// Returns alike on a signal and on a timeout, so the caller learns nothing from the return and has
// to check the state it waits for.
void WaitForReader(uint32_t milliseconds)
{
    WaitForSingleObject(ReaderEvent(), milliseconds);
}

// On success with found set, the pass stands at the first byte of the wanted stream's data, ready
// for ReadExactly. A return of 0 with found false means the streams ended without it, which the
// callers turn into ERROR_INVALID_DATA.
DWORD FindStream(BackupStreamPass& pass, DWORD wanted, BackupStreamHeader& header, bool& found)
{
    found = false;
    for (;;) {
        uint8_t bytes[kStreamHeaderSize] = {};
        uint64_t done = 0;
        DWORD error = pass.ReadExactly(bytes, kStreamHeaderSize, done);
        // End of file is a normal end only between two streams, with no header byte read. After a
        // partial header it is returned as an error below.
        if (error == ERROR_HANDLE_EOF && done == 0)
            return 0; // no more streams
        if (error != 0)
            return error;
        // The name size is checked here because the name is read into a fixed buffer of
        // kMaxStreamNameBytes.
        if (!DecodeStreamHeader(bytes, kStreamHeaderSize, header) || header.nameSize > kMaxStreamNameBytes)
            return ERROR_INVALID_DATA;
        // The name belongs to the header; it can only be read, not skipped.
        uint8_t name[kMaxStreamNameBytes];
        if ((error = pass.ReadExactly(name, header.nameSize, done)) != 0)
            return error;
        if (header.id == wanted) {
            found = true;
            return 0;
        }
        XLOG(LogLevelDetail, L"FindStream", L"Skipping stream %d of %I64u bytes\n", static_cast<int>(header.id),
             header.size);
        uint64_t skipped = 0;
        // A seek that reports failure is still accepted if it moved over the stream's whole size.
        // Otherwise an error is returned even when the last-error value is 0, since 0 would tell
        // the caller that all went well.
        if (header.size != 0 && !pass.Seek(header.size, &skipped) && skipped != header.size) {
            const DWORD seekError = GetLastError();
            return seekError != 0 ? seekError : ERROR_SEEK;
        }
    }
}

// The table entry holds the stream header as well as the descriptor, so the descriptor's own limit
// is smaller by the header and both together stay within kMaxDescriptor.
uint64_t MaxDescriptorBytes()
{
    return InventoryFormat::kMaxDescriptor - kStreamHeaderSize;
}

} // namespace AnalyzeShared

namespace {

// Reads a node's security stream as its table entry (the stream header, then the descriptor).
DWORD ReadSecurityEntry(const std::wstring& path, const wchar_t* function, std::vector<uint8_t>& entry)
{
    BackupStreamReadHandle file(path.c_str());
    if (!file.Valid()) {
        // Taken before the log call, which could change the thread's last-error value.
        const DWORD error = GetLastError();
        XLOG(LogLevelError, function, L"Error opening file %s\nError: %d\n", path.c_str(), static_cast<int>(error));
        return error;
    }
    BackupStreamPass pass(file.Get(), BackupStreamPass::Reading, true);
    BackupStreamHeader header;
    bool found = false;
    DWORD result = FindStream(pass, BACKUP_SECURITY_DATA, header, found);
    if (result == 0 && !found)
        result = ERROR_INVALID_DATA;
    if (result != 0) {
        XLOG(LogLevelError, function, L"BackupRead SID ACL failed: %d\n", static_cast<int>(result));
    } else if (header.size > MaxDescriptorBytes()) {
        XLOG(LogLevelError, function, L"WTF ACL too big: %d\n", static_cast<int>(std::min<uint64_t>(header.size, INT_MAX)));
        result = ERROR_INSUFFICIENT_BUFFER;
    } else {
        // Sized from the header: a descriptor is stored whole or not at all.
        entry.assign(kStreamHeaderSize + static_cast<size_t>(header.size), 0);
        // The header is encoded again in front of the descriptor, giving the entry the same layout
        // as the descriptor record ReadOne puts in the ring.
        EncodeStreamHeader(header, entry.data());
        uint64_t done = 0;
        result = pass.ReadExactly(entry.data() + kStreamHeaderSize, header.size, done);
        if (result != 0) {
            XLOG(LogLevelError, function, L"WTF ACL read size wrong: %d\n", static_cast<int>(done));
            // An empty entry is how the callers know there is no descriptor to intern.
            entry.clear();
        }
    }
    // An unclean end turns the result into an error but leaves the entry filled: the descriptor
    // was read whole, and the callers still intern it.
    if (!pass.End()) {
        const DWORD error = GetLastError();
        XLOG(LogLevelError, function, L"BackupRead ACL Close failed: %d\n", static_cast<int>(error));
        if (result == 0)
            result = error != 0 ? error : ERROR_GEN_FAILURE;
    }
    return result;
}

// The directory's path; a junction's stored name carries its reparse text after ":?", which is no
// part of the path on disk.
bool DirectoryPath(const XDir* dir, bool logJunction, std::wstring& path)
{
    if (!NodeFullPath(dir, path))
        return false;
    const size_t mark = path.find(L":?");
    if (mark != std::wstring::npos) {
        if (logJunction)
            XLOG(LogLevelError, L"AnalyzeACL", L"ACL Fix: %s\r\n", path.c_str());
        // For example, C:\Data\Link:?target becomes C:\Data\Link.
        path.erase(mark);
    }
    return true;
}

// A directory whose path or descriptor can't be had is logged, keeps its former securityIndex and
// still counts as done; it does not fail the job.
void ReadDirectories(XInventory& inventory, const std::vector<XDir*>& dirs, bool logJunction)
{
    for (XDir* dir : dirs) {
        if (JobFailed(inventory))
            return;
        std::wstring path;
        if (DirectoryPath(dir, logJunction, path))
            ReadDirACL(inventory, path, dir);
        else
            XLOG(LogLevelError, L"AnalyzeACL", L"Path too deep for a directory's descriptor\n");
        ++g_AnalyzeItemsDone;
    }
}

// Room for a record in the ring, waiting while it is full; null once the job has failed.
uint8_t* Reserve(XStreamAnalyze& ring, const XInventory& inventory, int32_t length)
{
    for (;;) {
        if (uint8_t* room = ring.WriteInPlace(length))
            return room;
        // Failure is looked at only when the ring gave no room, so a failed job can still be given
        // a record. Callers with more to write check JobFailed themselves.
        if (JobFailed(inventory))
            return nullptr;
    }
}

// Ends a file's records early, so the hasher stops at this file's end.
void Terminate(XStreamAnalyze& ring, const XInventory& inventory)
{
    // A record of length zero is the end mark. If the job has failed and no room comes, none is
    // written.
    if (Reserve(ring, inventory, 0) != nullptr)
        ring.Commit(0);
}

// The pieces a file's data is cut into: in a backup by the hot-file rule; in a restore at the
// lengths the backup recorded, so that equal data gives equal chunks whatever rule cut it then.
class Pieces {
public:
    // In a backup next_ stays null, so every piece has the size ChunkSizeFor gives. In a restore
    // the walk starts at the file's first recorded chunk.
    Pieces(const XFile* file, bool restore)
        : next_(restore ? file->chunks.first : nullptr), size_(ChunkSizeFor(*file))
    {
    }
    // Gives the next piece's length, never more than the rest of the file. Take a restore with
    // recorded lengths 65536, 0 and 40000, the nonzero ones within kMaxRecord, and 100000 bytes to
    // read: the first piece is 65536, the 0 is skipped, and 40000 is cut to the remaining 34464.
    uint32_t Next(uint64_t rest)
    {
        uint32_t piece = size_;
        while (next_ != nullptr) {
            const auto* chunk = static_cast<const XHash*>(next_->item);
            next_ = next_->next;
            // A length of zero would make no progress and one above kMaxRecord can't be a single
            // record, so both are passed over, as is a link without a chunk.
            if (chunk != nullptr && chunk->value > 0 && chunk->value <= uint32_t(XStreamAnalyze::kMaxRecord)) {
                piece = chunk->value;
                break;
            }
        }
        return static_cast<uint32_t>(std::min<uint64_t>(rest, piece));
    }

private:
    // The next recorded chunk to use; each call to Next moves it on, so one Pieces object serves
    // one pass over one file.
    const XLink* next_;
    // The length used in a backup, and in a restore once the recorded chunks run out.
    uint32_t size_;
};

// One file's records. `marked` tells whether the file was marked read (its records, possibly ended
// early, are in the ring for the hasher to take).
int ReadOne(XInventory& inventory, const std::wstring& path, XFile* file, bool& marked)
{
    constexpr const wchar_t* kFunction = L"AnalyzeRead";
    // Cleared first, so that each return before the descriptor is committed reports the file as
    // unmarked and ReadList can mark it as failed in a restore.
    marked = false;
    XStreamAnalyze* ring = g_StreamAnalyze;
    if (ring == nullptr)
        return 0;
    const bool backup = inventory.backupRunning != 0;
    BackupStreamReadHandle handle(path.c_str());
    if (!handle.Valid()) {
        XLOG(LogLevelError, kFunction, L"Error opening file %s\nError: %d\n", path.c_str(),
             static_cast<int>(GetLastError()));
        return 0;
    }
    {
        // The inner scope ends this pass before the data pass opens on the same handle.
        BackupStreamPass security(handle.Get(), BackupStreamPass::Reading, true);
        BackupStreamHeader header;
        bool found = false;
        DWORD error = FindStream(security, BACKUP_SECURITY_DATA, header, found);
        if (error == 0 && !found)
            error = ERROR_INVALID_DATA;
        if (error != 0) {
            XLOG(LogLevelError, kFunction, L"BackupRead SID ACL failed: %d on file %s\n", static_cast<int>(error),
                 path.c_str());
            return 0;
        }
        if (header.size > MaxDescriptorBytes()) {
            XLOG(LogLevelError, kFunction, L"WTF ACL too big: %d on file %s\n",
                 static_cast<int>(std::min<uint64_t>(header.size, INT_MAX)), path.c_str());
            return 0;
        }
        // The cast can't overflow: the size was checked against MaxDescriptorBytes just above.
        const int32_t length = static_cast<int32_t>(kStreamHeaderSize + header.size);
        // The descriptor is read straight into the ring's room and committed only after a complete
        // read, so a failed read returns without having added a record.
        uint8_t* room = Reserve(*ring, inventory, length);
        if (room == nullptr)
            return 0;
        EncodeStreamHeader(header, room);
        uint64_t done = 0;
        if ((error = security.ReadExactly(room + kStreamHeaderSize, header.size, done)) != 0) {
            XLOG(LogLevelError, kFunction, L"WTF ACL read size wrong: %d on file %s\n", static_cast<int>(done),
                 path.c_str());
            return 0;
        }
        ring->Commit(length);
        // Only logged: the whole descriptor is already committed, and the data can still be read.
        if (!security.End())
            XLOG(LogLevelError, kFunction, L"BackupRead ACL Close failed: %d on file %s\n",
                 static_cast<int>(GetLastError()), path.c_str());
    }
    // The descriptor record is in the ring: from here every way out leaves the file marked, its
    // records ended, so the hasher takes exactly this file's records.
    const auto endEarly = [&] {
        // The end mark goes in before the state and the signal, so a hasher woken by them finds
        // the file's records already closed.
        Terminate(*ring, inventory);
        AddState(file, kReadMark);
        marked = true;
        SignalReader();
    };
    uint64_t size = FileSize(file);
    // An empty file has its descriptor record and nothing more: no data stream is looked for and
    // no end mark is written.
    if (size == 0) {
        AddState(file, kReadMark);
        marked = true;
        SignalReader();
        return 1;
    }
    BackupStreamPass data(handle.Get(), BackupStreamPass::Reading, false);
    BackupStreamHeader header;
    bool found = false;
    DWORD error = FindStream(data, BACKUP_DATA, header, found);
    // A file with data always has a data stream: none means it was not the stream read.
    if (error == 0 && !found)
        error = ERROR_INVALID_DATA;
    if (error != 0) {
        XLOG(LogLevelError, kFunction, L"BackupRead SID failed: %d on file %s\n", static_cast<int>(error),
             path.c_str());
        endEarly();
        return 0;
    }
    if (header.size != size) {
        XLOG(LogLevelError, kFunction, L"SidSize Different from file size using sidsize for file %s\n",
             path.c_str());
        if (!backup) {
            // The restore's record is the backup's and stays as it was; a destination file whose
            // size moved since the scan differs from it, so no data is needed to tell.
            endEarly();
            return 1;
        }
        // A backup goes by the stream and corrects the file's record to match. A stream of
        // 5368709120 bytes (5 GB) gives sizeHigh 1 and sizeLow 1073741824.
        size = header.size;
        file->sizeHigh = static_cast<uint32_t>(size >> 32);
        file->sizeLow = static_cast<uint32_t>(size);
        // The file has become empty since its size was recorded, so it ends as an empty file does,
        // with the descriptor record alone.
        if (size == 0) {
            AddState(file, kReadMark);
            marked = true;
            SignalReader();
            return 1;
        }
    }
    // Marked before the data is read, so that the hasher can take pieces while later ones are
    // still being read. A file larger than the ring could otherwise fill it and leave Reserve
    // waiting.
    AddState(file, kReadMark);
    marked = true;
    SignalReader();
    Pieces pieces(file, !backup);
    uint64_t total = 0;
    while (total < size) {
        const uint32_t piece = pieces.Next(size - total);
        uint8_t* room = Reserve(*ring, inventory, static_cast<int32_t>(piece));
        if (room == nullptr)
            return 0;
        uint64_t done = 0;
        if ((error = data.ReadExactly(room, piece, done)) != 0) {
            XLOG(LogLevelError, kFunction, L"BackupReadFile failed: %d on file %s\n", static_cast<int>(error),
                 path.c_str());
            // The file is already marked, so its records must be closed here. In a restore
            // ReadList then goes on to the next file without adding the failed mark.
            Terminate(*ring, inventory);
            return 0;
        }
        // The pause and the failure check stand between the read and the commit, so a job that
        // fails during the pause commits nothing more.
        WaitWhilePaused();
        if (JobFailed(inventory))
            return 0;
        ring->Commit(static_cast<int32_t>(piece));
        total += piece;
    }
    if (!data.End()) {
        XLOG(LogLevelError, kFunction, L"BackupRead close failed: %d on file %s\n", static_cast<int>(GetLastError()),
             path.c_str());
        // Every byte is in the ring already; only a backup counts an unclean end as a failed read.
        return backup ? 0 : 1;
    }
    return 1;
}

// Reads one list of files; false when the job ended.
bool ReadList(XInventory& inventory, const std::vector<XFile*>& files)
{
    const bool backup = inventory.backupRunning != 0;
    for (XFile* file : files) {
        WaitWhilePaused();
        if (JobFailed(inventory))
            return false;
        std::wstring path;
        bool marked = false;
        int read = 0;
        if (AnalyzeReadPath(inventory, file, path))
            read = ReadOne(inventory, path, file, marked);
        else
            XLOG(LogLevelError, L"AnalyzeRead", L"Path too deep for a file to read\n");
        if (read == 0) {
            XLOG(LogLevelError, L"AnalyzeRead", L"failed read on %s\n", path.c_str());
            // One unreadable file fails a whole backup. A restore goes on, and gives the failed
            // mark only to a file that was not marked read, so a file does not get both marks.
            if (backup) {
                FailRead(inventory);
                return false;
            }
            if (!marked) {
                AddState(file, kReadFailedMark);
                SignalReader();
            }
        }
    }
    return true;
}

} // namespace

// Stores the index InternAcl returns for the entry; if no descriptor was read, the file keeps the
// index it had. A nonzero return can still come with a new index, when only the end of the stream
// failed.
DWORD ReadFileACL(XInventory& inventory, const std::wstring& path, XFile* file)
{
    std::vector<uint8_t> entry;
    const DWORD result = ReadSecurityEntry(path, L"ReadFileACL", entry);
    if (!entry.empty())
        file->securityIndex = inventory.InternAcl(entry.data(), static_cast<uint32_t>(entry.size()));
    return result;
}

// Works on a directory as ReadFileACL does on a file, with the same meaning of the return and of
// an unchanged index.
DWORD ReadDirACL(XInventory& inventory, const std::wstring& path, XDir* dir)
{
    std::vector<uint8_t> entry;
    const DWORD result = ReadSecurityEntry(path, L"ReadDirACL", entry);
    if (!entry.empty())
        dir->securityIndex = inventory.InternAcl(entry.data(), static_cast<uint32_t>(entry.size()));
    return result;
}

// A backup reads the file at its own full path. A restore with both restoreFlags zero and a
// restoreRoot reads it below the destination, where D:\Out gives the prefix D:\Out\. Other
// restores read it at its source path. False means no path could be built.
bool AnalyzeReadPath(const XInventory& inventory, const XFile* file, std::wstring& path)
{
    if (inventory.backupRunning)
        return NodeFullPath(file, path);
    const bool folderRestore = inventory.restoreFlags[0] == 0 && inventory.restoreFlags[1] == 0;
    if (folderRestore && inventory.restoreRoot != nullptr)
        return NodePathBelow(file, static_cast<const XDir*>(inventory.restoreRoot), inventory.restoreDestination + L"\\",
                             path);
    return NodeSourcePath(file, path);
}

// Thread body for the descriptors, used by backups only. It returns 0 in every case: a failure is
// told through FailRead, and exceptions are caught here because one leaving a thread's function
// would end the process.
int AnalyzeACL(XInventory& inventory)
{
    if (!inventory.backupRunning)
        return 0;
    GetLocalTime(&inventory.statistics.analyzeStart);
    try {
        Grant();
        enableprivs();
        ReadDirectories(inventory, inventory.changedDirs, true);
        ReadDirectories(inventory, inventory.newDirs, false);
        if (inventory.refreshSecurity) {
            ReadDirectories(inventory, inventory.dirsToRereadSecurity, false);
            for (XFile* file : inventory.filesToRereadSecurity) {
                if (JobFailed(inventory))
                    break;
                std::wstring path;
                if (NodeFullPath(file, path))
                    ReadFileACL(inventory, path, file);
                // Counted even when no path could be built, so the count keeps pace with the list.
                ++g_AnalyzeItemsDone;
            }
        }
    } catch (...) {
        XLOG(LogLevelError, L"AnalyzeACL", L" Error on AnalyzeACL\n");
        FailRead(inventory);
    }
    return 0;
}

// Reads a single file into the current ring, giving 1 for success and 0 for failure. Unlike the
// thread body below it sets neither endOfStream nor g_AnalyzeReadDone, and adds no failed mark.
int AnalyzeRead(XInventory& inventory, const std::wstring& path, XFile* file)
{
    bool marked = false;
    return ReadOne(inventory, path, file, marked);
}

int AnalyzeRead(XInventory& inventory)
{
    try {
        Grant();
        enableprivs();
        XLOG(LogLevelLifecycle, L"AnalyzeRead", L"Analyze Read Processing %i files.\n",
             static_cast<int>(inventory.changedFiles.size() + inventory.newFiles.size()));
        GetLocalTime(&inventory.statistics.analyzeStart);
        bool completed = ReadList(inventory, inventory.changedFiles);
        // New files are read in a backup only; a restore reads just the changed ones.
        if (completed && inventory.backupRunning)
            completed = ReadList(inventory, inventory.newFiles);
        if (completed) {
            // Set only when the lists were read to their end; after a stop or a failure the ring
            // is not declared complete.
            if (XStreamAnalyze* ring = g_StreamAnalyze)
                ring->endOfStream = 1;
            XLOG(LogLevelLifecycle, L"AnalyzeRead", L"Analyze Read Finished Processing %i files.\n",
                 static_cast<int>(inventory.changedFiles.size() + inventory.newFiles.size()));
        }
    } catch (const wchar_t* text) {
        XLOG(LogLevelError, L"AnalyzeRead", L" Error on AnalyzeRead: %s \n", text);
        FailRead(inventory);
    } catch (const std::exception& error) {
        XLOG(LogLevelError, L"AnalyzeRead", L" Error on AnalyzeRead: %s \n", ToWide(error.what()).c_str());
        FailRead(inventory);
    } catch (...) {
        XLOG(LogLevelError, L"AnalyzeRead", L" Error on AnalyzeRead\n");
        FailRead(inventory);
    }
    // Reached on every path, also after an exception, and set before the signal so that a woken
    // waiter finds the flag already up.
    g_AnalyzeReadDone = 1;
    SignalReader();
    return 0;
}

void DoAnalyze()
{
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr)
        return;
    if (inventory->refreshSecurity)
        g_FilesToAnalyze += static_cast<int32_t>(inventory->filesToRereadSecurity.size() +
                                                 inventory->dirsToRereadSecurity.size());
    else
        g_FilesToAnalyze = static_cast<int32_t>(inventory->newFiles.size() + inventory->changedFiles.size() +
                                                inventory->changedDirs.size());
    // Cleared before any thread runs, so no thread can see the flag or the count of a former phase.
    g_AnalyzeReadDone = 0;
    g_AnalyzeItemsDone = 0;
    std::thread acl, reader, worker;
    std::unique_ptr<XStreamAnalyze> ring;
    try {
        // Started before the ring exists, because descriptors read by AnalyzeACL don't go through
        // it.
        acl = std::thread([inventory] { AnalyzeACL(*inventory); });
        ring = std::make_unique<XStreamAnalyze>();
        // Published before the reader and the worker start, since ReadOne gives up on a file when
        // it finds no ring.
        g_StreamAnalyze = ring.get();
        reader = std::thread([inventory] { AnalyzeRead(*inventory); });
        worker = std::thread([inventory] { AnalyzeWork(*inventory); });
    } catch (const std::exception& error) {
        XLOG(LogLevelError, L"DoAnalyze", L" Error on DoAnalyze: %s \n", ToWide(error.what()).c_str());
        // If a later thread can't be started, failing the job is what lets the earlier ones end. A
        // reader without a worker would fill the ring, and Reserve gives up only when JobFailed is
        // true.
        FailRead(*inventory);
    }
    // Joined even after a failed start, because destroying a joinable std::thread ends the
    // process. The threads also use the ring, which is freed when this function returns.
    for (std::thread* thread : {&acl, &reader, &worker})
        if (thread->joinable())
            thread->join();
    g_StreamAnalyze = nullptr;
}
