/*
 * Lists the directories of each chosen volume and passes every entry as a record to a second
 * thread. DoScan puts the stream on its own stack and runs StartScan as producer and StartWork as
 * consumer. StartScan picks the paths for a backup, a drive restore or a folder restore;
 * WalkVolume writes a root record for each, and Scan goes depth first below it, with an end record
 * after each directory it finishes. A slot is filled in place and handed over by Commit, after
 * which the walk must not touch it. A failed job or a closed stream unwinds the recursion through
 * false returns.
 */
#include "Util/ScanWalk.h"

#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "Util/Progress.h"
#include "Util/ScanReplay.h"

#include <cstring>
#include <thread>

std::atomic<int32_t> g_ScanFilesListed{0};
std::atomic<int32_t> g_ScanDirsListed{0};
std::atomic<int32_t> g_ScanRecordBytes{0};
// Points at a local variable of DoScan, so it may be used only while that call is running.
std::atomic<XStreambuffer*> g_ScanStream{nullptr};

namespace {

// Closes a find handle however the walk leaves the directory (end, abort, exception).
class FindHandle {
public:
    // Takes ownership of the handle; copying is deleted because two owners would close it twice.
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    ~FindHandle()
    {
        if (Valid())
            FindClose(handle_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    // FindFirstFileW reports failure as INVALID_HANDLE_VALUE, not null, so both values count as no
    // handle.
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// The flags are read after the wait, so that a failure or a close that came during it is seen
// before another record is written.
bool Aborted(const XStreambuffer& stream)
{
    WaitWhilePaused();
    return stream.JobFailed() || stream.Closed();
}

// Listings of subdirectories contain these two names; entering them would recurse without end.
bool IsDotEntry(const wchar_t* name)
{
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// Codes that end a listing normally: no more entries, or none at all (an empty volume root).
bool NormalEnd(DWORD code)
{
    return code == 0 || code == ERROR_NO_MORE_FILES || code == ERROR_FILE_NOT_FOUND;
}

// The failed field is the one whose address DoScan gives to the stream.
void SetFailed(XInventory& inventory)
{
    inventory.statistics.failed = 1;
    inventory.statistics.result = JOB_READ_ERROR;
}

} // namespace

void ErrorHandler(DWORD code, const std::wstring& path)
{
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer, hence the cast of the
    // pointer's address and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1
    // alone, as no arguments are passed. If no text is found, message stays null and an empty text
    // is logged.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    XLOG(LogLevelError, L"ErrorHandler", L"%s failed with error %d: %s (%s)\n", L"FindFirstFile", static_cast<int>(code),
         message != nullptr ? message : L"", path.c_str());
    if (message != nullptr)
        LocalFree(message);
}

int FixFileData(WIN32_FIND_DATAW& record, const std::wstring& path)
{
    // Sharing only for reading makes the open fail while another process has the file open for
    // writing. Such a file takes the failure path below.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        XLOG(LogLevelError, L"FixFileData", L"Error on Scan Read Can't open File skipping %s\n", path.c_str());
        record.nFileSizeHigh = 0;
        record.nFileSizeLow = 0;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    const BOOL read = GetFileInformationByHandle(file, &info);
    // Closed before the result is tested, so that both outcomes release the handle.
    CloseHandle(file);
    if (!read) {
        XLOG(LogLevelError, L"FixFileData", L"Error on Scan Read Can't open File skipping %s\n", path.c_str());
        record.nFileSizeHigh = 0;
        record.nFileSizeLow = 0;
        return 0;
    }
    // Only these fields are replaced; the name and the last access time stay as the listing gave
    // them.
    record.dwFileAttributes = info.dwFileAttributes;
    record.ftCreationTime = info.ftCreationTime;
    record.ftLastWriteTime = info.ftLastWriteTime;
    record.nFileSizeHigh = info.nFileSizeHigh;
    record.nFileSizeLow = info.nFileSizeLow;
    return 1;
}

// The records of a subdirectory stand between its own record and its next sibling. A directory
// listing a.txt, sub (holding b.txt) and c.txt in that order gives a.txt, sub, b.txt, end, c.txt,
// end; the end records alone tell where a level closes.
bool Scan(XStreambuffer& stream, const std::wstring& path)
{
    const std::wstring base = path + L"\\";
    const std::wstring pattern = base + L"*";
    // The slot is needed before the search starts, because the find functions write their result
    // straight into it.
    uint8_t* slot = stream.WriteInPlace();
    if (slot == nullptr)
        return false;
    auto* record = reinterpret_cast<WIN32_FIND_DATAW*>(slot);
    FindHandle find(FindFirstFileW(pattern.c_str(), record));
    // The error code must be fetched before any other system call can replace it; the same holds
    // after FindNextFileW.
    DWORD code = find.Valid() ? 0 : GetLastError();
    bool more = find.Valid();
    while (more) {
        // Checked for each entry, so a large directory can stop midway. No end record is written
        // then, and the find handle is closed by its destructor.
        if (Aborted(stream))
            return false;
        g_ScanRecordBytes += kScanRecordSize;
        if ((record->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            // The high half is widened before the shift, as shifting a 32-bit value by 32 is
            // undefined. High 1 and low 0 give 4294967296.
            const uint64_t size = (static_cast<uint64_t>(record->nFileSizeHigh) << 32) | record->nFileSizeLow;
            // A file of exactly 100000000 bytes is committed as listed; one of 100000001 is opened
            // first.
            if (size > kLargeFileSize) {
                const std::wstring filePath = base + record->cFileName;
                // Without a commit the consumer gets no record of this file, and the slot is free
                // for the next entry.
                if (FixFileData(*record, filePath) == 0)
                    XLOG(LogLevelError, L"Scan", L"Scan Read - Failed To Read File Skipping: %s\n", filePath.c_str());
                else
                    stream.Commit();
            } else {
                stream.Commit();
            }
            ++g_ScanFilesListed;
        } else if (!IsDotEntry(record->cFileName)) {
            // The name must be taken before the commit: the slot then belongs to the consumer.
            const std::wstring child = base + record->cFileName;
            // Read before the commit for the same reason as the name.
            const bool reparse = (record->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            stream.Commit();
            ++g_ScanDirsListed;
            // Reparse points (junctions, links) are listed but never entered: they may loop.
            if (!reparse && !Scan(stream, child))
                return false;
        }
        slot = stream.WriteInPlace();
        if (slot == nullptr)
            return false;
        // The pointer must be set anew each time round, since a commit or the walk of a
        // subdirectory has moved the stream on.
        record = reinterpret_cast<WIN32_FIND_DATAW*>(slot);
        more = FindNextFileW(find.Get(), record) != FALSE;
        if (!more)
            code = GetLastError();
    }
    // A listing that failed tells the consumer to keep what it knew of the directory.
    const bool listed = NormalEnd(code);
    // Access denied (5), for instance, writes an end record marked false and is logged, yet the
    // function returns true: one unreadable directory does not stop the walk of its siblings.
    if (!stream.WriteUp(listed))
        return false;
    if (!listed)
        ErrorHandler(code, path);
    return true;
}

bool WalkVolume(XStreambuffer& stream, const std::wstring& rootName, const std::wstring& path)
{
    uint8_t* slot = stream.WriteInPlace();
    if (slot == nullptr)
        return false;
    // Zeroed first, so that the attributes and sizes are 0 and the last character of the name
    // remains a terminator when a long name is cut at MAX_PATH - 1. Copying the whole structure
    // also overwrites whatever the slot held.
    WIN32_FIND_DATAW root = {};
    // The record's name field holds a shortened copy; the whole name goes beside the records.
    wcsncpy(root.cFileName, rootName.c_str(), MAX_PATH - 1);
    std::memcpy(slot, &root, sizeof(root));
    // Posted before the commit, so the full name is already there when the consumer meets the root
    // record.
    stream.PostRootName(rootName);
    stream.Commit();
    return Scan(stream, path);
}

// Relinks the list in place, keeping its order and not that of the names: from A, B, C with C and
// A named, A and C remain in that order. Drives left out are unlinked, not deleted.
void SelectVolumes(XInventory& inventory)
{
    XDrive* kept = nullptr;
    XDrive* last = nullptr;
    for (XDrive* drive = inventory.firstVolume; drive != nullptr; drive = drive->next) {
        bool selected = false;
        for (const std::wstring& name : inventory.sourceDriveNames)
            selected = selected || XStringEquals(drive->name, name.c_str());
        if (!selected)
            continue;
        if (last == nullptr)
            kept = drive;
        else
            last->next = drive;
        // Only links of the current and earlier drives are changed, so the loop can still follow
        // drive->next.
        drive->previous = last;
        last = drive;
    }
    // The last kept drive may still point at one that was left out. If none matched, both ends of
    // the list become null.
    if (last != nullptr)
        last->next = nullptr;
    inventory.firstVolume = kept;
    inventory.lastVolume = last;
}

void StartScan(XInventory& inventory, XStreambuffer& stream)
{
    // An exception leaving a thread's function would terminate the process, so all are turned into
    // a failed job here.
    try {
        const bool backup = inventory.backupRunning != 0;
        const bool driveRestore = inventory.restoreFlags[0] != 0 || inventory.restoreFlags[1] != 0;
        SetProgressExplanation(backup ? L"Explanation: Scan will find all of the changes since your last backup."
                                      : L"Explanation: Scan will find all of the changes made since your backup to "
                                        L"restore.");
        XLOG(LogLevelLifecycle, L"StartScan", L" Scan Started\n");
        uint64_t used = 0;
        for (XDrive* drive = inventory.firstVolume; drive != nullptr; drive = drive->next) {
            if (!backup && drive->restoreScanPath == nullptr)
                continue;
            const std::wstring name = XWString(drive->name);
            XLOG(LogLevelDetail, L"StartScan", L"Calc: %s - %s\n", name.c_str(),
                 drive->shadowPath ? XWString(drive->shadowPath).c_str() : L"");
            ULARGE_INTEGER freeToCaller, total, totalFree;
            // A volume that can't be queried adds nothing. The total free space is used, not the
            // caller's share, which a quota may reduce.
            if (GetDiskFreeSpaceExW(name.c_str(), &freeToCaller, &total, &totalFree))
                used += total.QuadPart - totalFree.QuadPart;
        }
        inventory.statistics.estimatedBytes = used;
        bool folderWalked = false;
        for (XDrive* drive = inventory.firstVolume; drive != nullptr; drive = drive->next) {
            // The result of WalkVolume is not kept; an aborted walk is noticed here before the
            // next volume.
            if (stream.JobFailed() || stream.Closed())
                break;
            if (backup) {
                const std::wstring name = XWString(drive->name);
                const std::wstring shadow = drive->shadowPath ? XWString(drive->shadowPath) : std::wstring();
                XLOG(LogLevelDetail, L"StartScan", L"ScanB: %s - %s\n", name.c_str(), shadow.c_str());
                // The volume path may end in a backslash ("C:\"); the walker adds its own.
                std::wstring path = shadow;
                if (!path.empty() && path.back() == L'\\')
                    path.pop_back();
                WalkVolume(stream, name, path);
            } else if (drive->restoreScanPath != nullptr && driveRestore) {
                std::wstring path = XWString(drive->restoreScanPath);
                const std::wstring name = drive->restoreName ? XWString(drive->restoreName) : std::wstring();
                XLOG(LogLevelError, L"StartScan", L"ScanR: %s - %s\n", name.c_str(), path.c_str());
                if (!path.empty() && path.back() == L'\\')
                    path.pop_back();
                WalkVolume(stream, name, path);
            } else if (drive->restoreScanPath != nullptr) {
                // A folder restore walks only the chosen folder's destination, once: on the volume that
                // holds the folder (the one the restore gave a scan path).
                const auto* folder = static_cast<const XDir*>(inventory.restoreRoot);
                // Other volumes with a scan path are passed over, so the destination is walked no
                // more than once.
                if (folder == nullptr || DriveOf(folder) != drive)
                    continue;
                std::wstring path;
                if (!NodePathBelow(folder, folder, inventory.restoreDestination + L"\\", path))
                    throw L"the restore folder's destination path can't be built";
                // The walker adds its own separator.
                while (path.size() > 1 && path.back() == L'\\')
                    path.pop_back();
                XLOG(LogLevelError, L"StartScan", L"ScanRD: %s\n", path.c_str());
                WalkVolume(stream, path, path);
                folderWalked = true;
            }
        }
        // A folder restore that walked nothing would compare nothing and report the destination as
        // matching the backup.
        if (!backup && !driveRestore && !folderWalked && !stream.JobFailed() && !stream.Closed()) {
            XLOG(LogLevelError, L"StartScan", L"ScanRD: no scan path for the restore folder\n");
            SetFailed(inventory);
        }
    } catch (const wchar_t* text) {
        XLOG(LogLevelError, L"StartScan", L" Error on Scan: %s \n", text);
        SetFailed(inventory);
    } catch (...) {
        XLOG(LogLevelError, L"StartScan", L" Error on Scan\n");
        SetFailed(inventory);
    }
    XLOG(LogLevelDetail, L"StartScan", L"SCAN EOS: \n");
    // Placed after the handlers so that the stream is ended after a failure as well as after a
    // complete walk.
    stream.SetEndOfStream();
    XLOG(LogLevelLifecycle, L"StartScan", L" Scan Ended\n");
}

bool DoScan()
{
    XInventory* inventory = g_Inventory;
    if (inventory == nullptr)
        return false;
    GetLocalTime(&inventory->statistics.runStart);
    inventory->statistics.scanStart = inventory->statistics.runStart;
    // Done before the threads start, as both work on the inventory from then on.
    if (inventory->backupRunning)
        SelectVolumes(*inventory);
    XStreambuffer stream(kScanRecordSize, &inventory->statistics.failed);
    g_ScanStream = &stream;
    // Both threads hold references to locals of this function, so it must not return before they
    // have ended.
    std::thread producer([&] { StartScan(*inventory, stream); });
    std::thread consumer([&] { StartWork(*inventory, stream, producer); });
    consumer.join();
    // The consumer joins the producer; this is only the fallback should it not have.
    if (producer.joinable())
        producer.join();
    g_ScanStream = nullptr;
    return false;
}
