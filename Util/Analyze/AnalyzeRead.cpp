#include "Util/Analyze/Analyze.h"

#include "Class/HotFileRule.h"
#include "Class/XLog.h"
#include "Class/XStreamAnalyze.h"
#include "Class/XTreeLookup.h"
#include "Util/Analyze/AnalyzePrefetch.h"
#include "Util/Analyze/AnalyzeShared.h"
#include "Base/Privileges.h"
#include "Base/Progress.h"
#include "Base/ThreadGuard.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace AnalyzeShared;

namespace {

// Room for a record in the ring, waiting while it is full; null once the job has failed.
uint8_t* Reserve(XStreamAnalyze& ring, const XInventory& inventory, int32_t length)
{
    for (;;) {
        if (uint8_t* room = ring.WriteInPlace(length))
            return room;
        if (JobFailed(inventory))
            return nullptr;
    }
}

// Ends a file's records early, so the hasher stops at this file's end.
void Terminate(XStreamAnalyze& ring, const XInventory& inventory)
{
    if (Reserve(ring, inventory, 0) != nullptr)
        ring.Commit(0);
}

// The pieces a file's data is cut into: in a backup by the hot-file rule; in a restore at the
// lengths the backup recorded, so that equal data gives equal chunks whatever rule cut it then.
class Pieces {
public:
    Pieces(const XFile* file, bool restore)
        : next_(restore ? file->chunks.first : nullptr), size_(ChunkSizeFor(*file))
    {
    }
    uint32_t Next(uint64_t rest)
    {
        uint32_t piece = size_;
        while (next_ != nullptr) {
            const auto* chunk = static_cast<const XHash*>(next_->item);
            next_ = next_->next;
            if (chunk != nullptr && chunk->value > 0 && chunk->value <= uint32_t(XStreamAnalyze::kMaxRecord)) {
                piece = chunk->value;
                break;
            }
        }
        return static_cast<uint32_t>(std::min<uint64_t>(rest, piece));
    }

private:
    const XLink* next_;
    uint32_t size_;
};

// One file being read into the ring. `marked` tells whether the file was marked read: its records,
// possibly ended early, are then in the ring for the hasher to take.
struct FileRead {
    XInventory& inventory;
    XStreamAnalyze& ring;
    const std::wstring& path;
    XFile* file;
    bool backup;
    bool marked = false;
};

constexpr const wchar_t* kReadFunction = L"AnalyzeRead";

// Hands the file over to the hasher.
void Mark(FileRead& read)
{
    AddState(read.file, kReadMark);
    read.marked = true;
    SignalReader();
}

// Ends the file's records early and hands it over, so the hasher takes exactly this file's records.
void EndEarly(FileRead& read)
{
    Terminate(read.ring, read.inventory);
    Mark(read);
}

// Puts the file's descriptor record, read when the file was prepared, in the ring; false
// (nothing queued) on failure.
bool QueueDescriptor(FileRead& read, const PreparedFile& prepared)
{
    if (!prepared.descriptorRead)
        return false;
    const int32_t length = static_cast<int32_t>(prepared.descriptor.size());
    uint8_t* room = Reserve(read.ring, read.inventory, length);
    if (room == nullptr)
        return false;
    std::memcpy(room, prepared.descriptor.data(), prepared.descriptor.size());
    read.ring.Commit(length);
    if (prepared.descriptorEndError != 0)
        XLOG(LogLevelError, kReadFunction, L"BackupRead ACL Close failed: %d on file %s\n",
             static_cast<int>(prepared.descriptorEndError), read.path.c_str());
    return true;
}

enum class DataStart { Read, Done, Failed };

// Finds the data stream and settles the size to read. A file with data always has a data stream:
// none means it was not the stream read.
DataStart StartData(FileRead& read, BackupStreamPass& data, uint64_t& size)
{
    BackupStreamHeader header;
    bool found = false;
    DWORD error = FindStream(data, BACKUP_DATA, header, found);
    if (error == 0 && !found)
        error = ERROR_INVALID_DATA;
    if (error != 0) {
        XLOG(LogLevelError, kReadFunction, L"BackupRead SID failed: %d on file %s\n", static_cast<int>(error),
             read.path.c_str());
        EndEarly(read);
        return DataStart::Failed;
    }
    if (header.size == size)
        return DataStart::Read;
    XLOG(LogLevelError, kReadFunction, L"SidSize Different from file size using sidsize for file %s\n",
         read.path.c_str());
    if (!read.backup) {
        // The restore's record is the backup's and stays as it was; a destination file whose size
        // moved since the scan differs from it, so no data is needed to tell.
        EndEarly(read);
        return DataStart::Done;
    }
    size = header.size;
    read.file->sizeHigh = static_cast<uint32_t>(size >> 32);
    read.file->sizeLow = static_cast<uint32_t>(size);
    if (size != 0)
        return DataStart::Read;
    Mark(read);
    return DataStart::Done;
}

// Copies `size` bytes of the data stream into the ring, cut into pieces; 1 on success, 0 on failure.
int QueueData(FileRead& read, BackupStreamPass& data, uint64_t size)
{
    Pieces pieces(read.file, !read.backup);
    for (uint64_t total = 0; total < size;) {
        const uint32_t piece = pieces.Next(size - total);
        uint8_t* room = Reserve(read.ring, read.inventory, static_cast<int32_t>(piece));
        if (room == nullptr)
            return 0;
        uint64_t done = 0;
        if (const DWORD error = data.ReadExactly(room, piece, done)) {
            XLOG(LogLevelError, kReadFunction, L"BackupReadFile failed: %d on file %s\n", static_cast<int>(error),
                 read.path.c_str());
            Terminate(read.ring, read.inventory);
            return 0;
        }
        WaitWhilePaused();
        if (JobFailed(read.inventory))
            return 0;
        read.ring.Commit(static_cast<int32_t>(piece));
        total += piece;
    }
    if (data.End())
        return 1;
    XLOG(LogLevelError, kReadFunction, L"BackupRead close failed: %d on file %s\n", static_cast<int>(GetLastError()),
         read.path.c_str());
    // Every byte is in the ring already; only a backup counts an unclean end as a failed read.
    return read.backup ? 0 : 1;
}

int ReadOne(XInventory& inventory, const PreparedFile& prepared, XFile* file, bool& marked)
{
    marked = false;
    XStreamAnalyze* ring = g_StreamAnalyze;
    if (ring == nullptr)
        return 0;
    FileRead read{inventory, *ring, prepared.path, file, inventory.backupRunning != 0};
    if (!prepared.handle.Valid()) {
        XLOG(LogLevelError, kReadFunction, L"Error opening file %s\nError: %d\n", prepared.path.c_str(),
             static_cast<int>(prepared.openError));
        return 0;
    }
    if (!QueueDescriptor(read, prepared))
        return 0;
    // The descriptor record is in the ring: from here every way out leaves the file marked.
    uint64_t size = FileSize(file);
    int result = 1;
    if (size == 0) {
        Mark(read);
    } else {
        // The handle's access is known from its open: the layer need not ask the system for it.
        BackupStreamPass data(prepared.handle.Get(), BackupStreamPass::Reading, false, kOpenForReadAccess);
        const DataStart start = StartData(read, data, size);
        if (start == DataStart::Failed)
            result = 0;
        if (start == DataStart::Read) {
            Mark(read);
            result = QueueData(read, data, size);
        }
    }
    marked = read.marked;
    return result;
}

// Helper threads that open the next files and read their descriptors while the reader reads data.
constexpr unsigned kPrefetchHelpers = 3;

// Reads one list of files; false when the job ended.
bool ReadList(XInventory& inventory, const std::vector<XFile*>& files)
{
    const bool backup = inventory.backupRunning != 0;
    FilePrefetch prefetch(inventory, files, kPrefetchHelpers);
    for (size_t index = 0; index < files.size(); ++index) {
        XFile* const file = files[index];
        WaitWhilePaused();
        if (JobFailed(inventory))
            return false;
        PreparedFile prepared = prefetch.Take(index);
        bool marked = false;
        int read = 0;
        if (prepared.pathFound)
            read = ReadOne(inventory, prepared, file, marked);
        else
            XLOG(LogLevelError, L"AnalyzeRead", L"Path too deep for a file to read\n");
        if (read == 0) {
            XLOG(LogLevelError, L"AnalyzeRead", L"failed read on %s\n", prepared.path.c_str());
            if (backup) {
                FailRead(inventory);
                return false;
            }
            if (!marked) {
                AddState(file, kReadFailedMark);
                SignalReader();
            }
        }
        prefetch.Done(std::move(prepared));
    }
    return true;
}

} // namespace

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

int AnalyzeRead(XInventory& inventory, const std::wstring& path, XFile* file)
{
    PreparedFile prepared;
    prepared.pathFound = true;
    prepared.path = path;
    FilePrefetch::Open(prepared);
    bool marked = false;
    return ReadOne(inventory, prepared, file, marked);
}

int AnalyzeRead(XInventory& inventory)
{
    RunThreadGuarded(
        L"AnalyzeRead",
        [&] {
            Grant();
            enableprivs();
            const int files = static_cast<int>(inventory.changedFiles.size() + inventory.newFiles.size());
            XLOG(LogLevelLifecycle, L"AnalyzeRead", L"Analyze Read Processing %i files.\n", files);
            GetLocalTime(&inventory.statistics.analyzeStart);
            bool completed = ReadList(inventory, inventory.changedFiles);
            if (completed && inventory.backupRunning)
                completed = ReadList(inventory, inventory.newFiles);
            if (!completed)
                return;
            if (XStreamAnalyze* ring = g_StreamAnalyze)
                ring->endOfStream = 1;
            XLOG(LogLevelLifecycle, L"AnalyzeRead", L"Analyze Read Finished Processing %i files.\n", files);
        },
        [&] { FailRead(inventory); }, ThreadFailureText::ErrorOn);
    g_AnalyzeReadDone = 1;
    SignalReaderEnded();
    return 0;
}
