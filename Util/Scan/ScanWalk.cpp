#include "Util/Scan/ScanWalk.h"

#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "Base/TextConvert.h"
#include "Base/Progress.h"
#include "Base/ScanListing.h"
#include "Util/Scan/ScanReplay.h"
#include "Base/ScopedHandle.h"
#include "Base/ThreadGuard.h"

#include <cstring>
#include <thread>

std::atomic<int32_t> g_ScanFilesListed{0};
std::atomic<int32_t> g_ScanDirsListed{0};
std::atomic<int32_t> g_ScanRecordBytes{0};
std::atomic<XStreambuffer*> g_ScanStream{nullptr};

namespace {

bool Aborted(const XStreambuffer& stream)
{
    WaitWhilePaused();
    return stream.JobFailed() || stream.Closed();
}

bool IsDotEntry(const wchar_t* name)
{
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// Codes that end a listing normally: no more entries, or none at all (an empty volume root).
bool NormalEnd(DWORD code)
{
    return code == 0 || code == ERROR_NO_MORE_FILES || code == ERROR_FILE_NOT_FOUND;
}

void SetFailed(XInventory& inventory)
{
    inventory.statistics.Fail(JOB_READ_ERROR);
}

// A file entry: committed as listed, or refreshed from the open file when it is large (the listing
// may hold a stale size); one that can't be opened is left out.
void ListFile(XStreambuffer& stream, const std::wstring& base, WIN32_FIND_DATAW& record)
{
    const uint64_t size = (static_cast<uint64_t>(record.nFileSizeHigh) << 32) | record.nFileSizeLow;
    if (size <= kLargeFileSize) {
        stream.Commit();
    } else {
        const std::wstring filePath = base + record.cFileName;
        if (FixFileData(record, filePath) != 0) {
            stream.Commit();
        } else {
            XLOG(LogLevelError, L"Scan", L"Scan Read - Failed To Read File Skipping: %s\n", filePath.c_str());
            // Left out, the file reads as deleted from this backup: the summary says so.
            if (XInventory* job = g_Inventory)
                job->filesLeftOut.push_back(filePath);
        }
    }
    ++g_ScanFilesListed;
}

bool IsSkipped(const std::wstring& path, const std::vector<std::wstring>& skipped)
{
    for (const std::wstring& folder : skipped) {
        if (folder.size() == path.size() && _wcsicmp(folder.c_str(), path.c_str()) == 0)
            return true;
    }
    return false;
}

// A directory entry other than "." and "..": committed, then walked unless it is a reparse point.
// A skipped folder is not committed: the slot is taken by the next entry. False when the walk
// below it was aborted.
bool ListDirectory(XStreambuffer& stream, const std::wstring& base, const WIN32_FIND_DATAW& record,
                   const std::vector<std::wstring>& skipped)
{
    // The name must be taken before the commit: the slot then belongs to the consumer.
    const std::wstring child = base + record.cFileName;
    if (!skipped.empty() && IsSkipped(child, skipped)) {
        XLOG(LogLevelDetail, L"Scan", L"Scan: the local repository %s is not walked\n", child.c_str());
        return true;
    }
    const bool reparse = (record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    stream.Commit();
    ++g_ScanDirsListed;
    // Reparse points (junctions, links) are listed but never entered: they may loop.
    return reparse || Scan(stream, child, skipped);
}

// The end record of a directory. A listing that failed is marked so: the consumer must not take
// the entries it never saw for deleted ones.
bool EndListing(XStreambuffer& stream, const std::wstring& path, DWORD code)
{
    const bool listed = NormalEnd(code);
    if (!stream.WriteUp(listed))
        return false;
    if (!listed)
        ErrorHandler(code, path);
    return true;
}

} // namespace

void ErrorHandler(DWORD code, const std::wstring& path)
{
    wchar_t* message = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    XLOG(LogLevelError, L"ErrorHandler", L"%s failed with error %d: %s (%s)\n", L"FindFirstFile", static_cast<int>(code),
         message != nullptr ? message : L"", path.c_str());
    if (message != nullptr)
        LocalFree(message);
}

int FixFileData(WIN32_FIND_DATAW& record, const std::wstring& path)
{
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!file || !GetFileInformationByHandle(file.Get(), &info)) {
        XLOG(LogLevelError, L"FixFileData", L"Error on Scan Read Can't open File skipping %s\n", path.c_str());
        record.nFileSizeHigh = 0;
        record.nFileSizeLow = 0;
        return 0;
    }
    record.dwFileAttributes = info.dwFileAttributes;
    record.ftCreationTime = info.ftCreationTime;
    record.ftLastWriteTime = info.ftLastWriteTime;
    record.nFileSizeHigh = info.nFileSizeHigh;
    record.nFileSizeLow = info.nFileSizeLow;
    return 1;
}

bool Scan(XStreambuffer& stream, const std::wstring& path, const std::vector<std::wstring>& skipped)
{
    const std::wstring base = path + L"\\";
    uint8_t* slot = stream.WriteInPlace();
    if (slot == nullptr)
        return false;
    auto* record = reinterpret_cast<WIN32_FIND_DATAW*>(slot);
    ScopedFindHandle find(g_OpenListing(base + L"*", record));
    DWORD code = find ? 0 : GetLastError();
    bool more = find.Valid();
    while (more) {
        if (Aborted(stream))
            return false;
        g_ScanRecordBytes += kScanRecordSize;
        if ((record->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            ListFile(stream, base, *record);
        else if (!IsDotEntry(record->cFileName) && !ListDirectory(stream, base, *record, skipped))
            return false;
        slot = stream.WriteInPlace();
        if (slot == nullptr)
            return false;
        record = reinterpret_cast<WIN32_FIND_DATAW*>(slot);
        more = FindNextFileW(find.Get(), record) != FALSE;
        if (!more)
            code = GetLastError();
    }
    return EndListing(stream, path, code);
}

bool WalkVolume(XStreambuffer& stream, const std::wstring& rootName, const std::wstring& path,
                const std::vector<std::wstring>& skipped)
{
    uint8_t* slot = stream.WriteInPlace();
    if (slot == nullptr)
        return false;
    WIN32_FIND_DATAW root = {};
    // The record's name field holds a shortened copy; the whole name goes beside the records.
    wcsncpy(root.cFileName, rootName.c_str(), MAX_PATH - 1);
    std::memcpy(slot, &root, sizeof(root));
    stream.PostRootName(rootName);
    stream.Commit();
    return Scan(stream, path, skipped);
}

void SelectVolumes(XInventory& inventory)
{
    XDrive* kept = nullptr;
    XDrive* last = nullptr;
    for (XDrive* drive = inventory.firstVolume; drive != nullptr; drive = drive->next) {
        bool selected = false;
        for (const std::wstring& name : inventory.runVolumes)
            selected = selected || XStringEquals(drive->name, name.c_str());
        if (!selected)
            continue;
        if (last == nullptr)
            kept = drive;
        else
            last->next = drive;
        drive->previous = last;
        last = drive;
    }
    if (last != nullptr)
        last->next = nullptr;
    inventory.firstVolume = kept;
    inventory.lastVolume = last;
}

namespace {

// The walker adds its own separator: "C:\" is walked as "C:".
std::wstring WithoutTrailingSeparator(std::wstring path)
{
    while (path.size() > 1 && path.back() == L'\\')
        path.pop_back();
    return path;
}

// The used bytes of the volumes to be walked: the measure of the progress bars.
uint64_t UsedBytes(const XInventory& inventory, bool backup)
{
    uint64_t used = 0;
    for (const XDrive* drive = inventory.firstVolume; drive != nullptr; drive = drive->next) {
        if (!backup && drive->restoreScanPath == nullptr)
            continue;
        const std::wstring name = XWString(drive->name);
        XLOG(LogLevelDetail, L"StartScan", L"Calc: %s - %s\n", name.c_str(),
             drive->shadowPath ? XWString(drive->shadowPath).c_str() : L"");
        ULARGE_INTEGER freeToCaller, total, totalFree;
        if (GetDiskFreeSpaceExW(name.c_str(), &freeToCaller, &total, &totalFree))
            used += total.QuadPart - totalFree.QuadPart;
    }
    return used;
}

// The folders of `skipped` that lie on the volume `name`, as the walk of its copy `walked` meets
// them. A folder behind a mount point of the volume is met by no walk (mount points are not
// entered), so taking it here is harmless.
std::vector<std::wstring> SkippedOnVolume(const std::vector<std::wstring>& skipped, const std::wstring& name,
                                          const std::wstring& walked)
{
    std::vector<std::wstring> found;
    std::wstring volume = name;
    if (!volume.empty() && volume.back() != L'\\')
        volume += L'\\';
    for (const std::wstring& folder : skipped) {
        if (folder.size() > volume.size() && _wcsnicmp(folder.c_str(), volume.c_str(), volume.size()) == 0)
            found.push_back(walked + L"\\" + WithoutTrailingSeparator(folder.substr(volume.size())));
    }
    return found;
}

void WalkBackupVolume(XStreambuffer& stream, const XDrive* drive, const std::vector<std::wstring>& skipped)
{
    const std::wstring name = XWString(drive->name);
    const std::wstring shadow = drive->shadowPath ? XWString(drive->shadowPath) : std::wstring();
    XLOG(LogLevelDetail, L"StartScan", L"ScanB: %s - %s\n", name.c_str(), shadow.c_str());
    const std::wstring walked = WithoutTrailingSeparator(shadow);
    WalkVolume(stream, name, walked, SkippedOnVolume(skipped, name, walked));
}

void WalkRestoreVolume(XStreambuffer& stream, const XDrive* drive)
{
    const std::wstring path = XWString(drive->restoreScanPath);
    const std::wstring name = drive->restoreName ? XWString(drive->restoreName) : std::wstring();
    XLOG(LogLevelError, L"StartScan", L"ScanR: %s - %s\n", name.c_str(), path.c_str());
    WalkVolume(stream, name, WithoutTrailingSeparator(path));
}

// Why a folder restore's destination was not scanned: the destination itself, and the volume that
// holds it when that is mounted in a folder (the restore reads through the volumes it opened, and
// the drive letter's volume is not that one). Nothing here is a medium's fault.
std::wstring UnscannedDestination(const std::wstring& destination)
{
    std::wstring holder(MAX_PATH, L'\0');
    const std::wstring withSeparator = destination + L"\\";
    if (!GetVolumePathNameW(withSeparator.c_str(), holder.data(), MAX_PATH))
        holder.clear();
    holder.resize(wcsnlen(holder.c_str(), holder.size()));
    if (holder.size() > 3)
        return L"its destination " + destination + L" lies on the volume mounted at " + holder +
               L", which the restore could not open";
    return L"its destination " + destination + L" could not be opened for the restore's scan";
}

// A folder restore walks only the chosen folder's destination, once: on the volume that holds the
// folder (the one the restore gave a scan path). False when this volume is not that one.
bool WalkRestoreFolder(const XInventory& inventory, XStreambuffer& stream, const XDrive* drive)
{
    const auto* folder = static_cast<const XDir*>(inventory.restoreRoot);
    if (folder == nullptr || DriveOf(folder) != drive)
        return false;
    std::wstring path;
    if (!NodePathBelow(folder, folder, inventory.restoreDestination + L"\\", path))
        throw L"the restore folder's destination path can't be built";
    path = WithoutTrailingSeparator(path);
    XLOG(LogLevelError, L"StartScan", L"ScanRD: %s\n", path.c_str());
    WalkVolume(stream, path, path);
    return true;
}

void WalkVolumes(XInventory& inventory, XStreambuffer& stream, const std::vector<std::wstring>& skipped)
{
    const bool backup = inventory.backupRunning != 0;
    const bool driveRestore = inventory.restoreFlags[0] != 0 || inventory.restoreFlags[1] != 0;
    inventory.statistics.estimatedBytes = UsedBytes(inventory, backup);
    bool folderWalked = false;
    for (XDrive* drive = inventory.firstVolume; drive != nullptr; drive = drive->next) {
        if (stream.JobFailed() || stream.Closed())
            break;
        if (backup)
            WalkBackupVolume(stream, drive, skipped);
        else if (drive->restoreScanPath != nullptr && driveRestore)
            WalkRestoreVolume(stream, drive);
        else if (drive->restoreScanPath != nullptr)
            folderWalked = WalkRestoreFolder(inventory, stream, drive) || folderWalked;
    }
    // A folder restore that walked nothing would compare nothing and report the destination as
    // matching the backup.
    if (!backup && !driveRestore && !folderWalked && !stream.JobFailed() && !stream.Closed()) {
        XLOG(LogLevelError, L"StartScan", L"ScanRD: no scan path for the restore folder\n");
        inventory.notRestored.Stopped(UnscannedDestination(inventory.restoreDestination));
        SetFailed(inventory);
    }
}

} // namespace

std::vector<std::wstring> LocalRepositoryFolders(const std::vector<std::string>& repositories)
{
    // A server's name lies on no volume; it is dropped when the folders meet the volumes.
    std::vector<std::wstring> folders;
    for (const std::string& entry : repositories) {
        std::wstring folder = ToWide(entry);
        if (folder.empty())
            continue;
        if (folder.back() != L'\\')
            folder += L'\\';
        folders.push_back(folder + L"VUVOZAVI");
    }
    return folders;
}

void StartScan(XInventory& inventory, XStreambuffer& stream, const std::vector<std::wstring>& skipped)
{
    const auto walk = [&] {
        SetProgressExplanation(inventory.backupRunning != 0
                                   ? L"Explanation: Scan will find all of the changes since your last backup."
                                   : L"Explanation: Scan will find all of the changes made since your backup to "
                                     L"restore.");
        XLOG(LogLevelLifecycle, L"StartScan", L" Scan Started\n");
        WalkVolumes(inventory, stream, skipped);
    };
    RunThreadGuarded(L"Scan", walk, [&] { SetFailed(inventory); }, ThreadFailureText::ErrorOn);
    XLOG(LogLevelDetail, L"StartScan", L"SCAN EOS: \n");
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
    if (inventory->backupRunning)
        SelectVolumes(*inventory);
    // Taken here, on the job's thread: the user record is not the walk's to read.
    const std::vector<std::wstring> skipped =
        inventory->backupRunning ? LocalRepositoryFolders(g_User.repositories) : std::vector<std::wstring>();
    XStreambuffer stream(kScanRecordSize, &inventory->statistics.failed);
    g_ScanStream = &stream;
    std::thread producer([&] { StartScan(*inventory, stream, skipped); });
    std::thread consumer([&] { StartWork(*inventory, stream, producer); });
    consumer.join();
    // The consumer joins the producer; this is only the fallback should it not have.
    if (producer.joinable())
        producer.join();
    g_ScanStream = nullptr;
    return false;
}
