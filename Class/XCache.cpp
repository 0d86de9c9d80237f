/*
 * Lists the machine's physical drives and volumes, matches volumes to drives and answers lookups
 * from the result. ScanVolumes runs one refresh at a time: Refresh reads the drives, then walks
 * the volumes and hands each listed one to AttachVolume and ListVolume. They fill a private
 * XCacheBuild, which is published by replacing the pointer `state_` under stateMutex_, so a reader
 * keeps the snapshot it took while a newer one appears. DriveFromDevice waits for `ready` first;
 * FindVolume uses whatever snapshot is current.
 */
#include "Class/XCache.h"

#include "Class/XLog.h"
#include "Base/JobWait.h"
#include "Base/QuietErrors.h"
#include "Class/DriveIdentification.h"
#include "Base/SEException.h"
#include "Base/TextConvert.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Its constructor depends on no other process-wide object (it only creates the busy event).


namespace {

constexpr int kMaxPhysicalDrives = 64;
constexpr DWORD kNameBuffer = 260;

// Diagnostics of the refresh go to the standard output and the debugger, not to the log.
void Diagnostic(const wchar_t* format, ...)
{
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    FormatBoundedV(buffer, 1024, format, args);
    va_end(args);
    OutputDebugStringW(buffer);
    const std::string text = ToNarrow(buffer);
    fputs(text.c_str(), stdout);
    // Flushed at once, so the text is not held back in the buffer when the output goes to a file
    // or a pipe.
    fflush(stdout);
}

// The size by geometry, or 0 when the cylinder count is negative or the product does not fit 64
// bits. 1000 cylinders of 255 tracks, 63 sectors and 512 bytes give 8225280000.
uint64_t GeometrySize(const DISK_GEOMETRY& geometry)
{
    if (geometry.Cylinders.QuadPart < 0)
        return 0;
    uint64_t size = static_cast<uint64_t>(geometry.Cylinders.QuadPart);
    for (uint64_t factor : {static_cast<uint64_t>(geometry.TracksPerCylinder),
                            static_cast<uint64_t>(geometry.SectorsPerTrack),
                            static_cast<uint64_t>(geometry.BytesPerSector)}) {
        // Dividing the maximum tells beforehand whether the product would overflow. A factor of 0
        // can't be divided by, and simply makes the size 0.
        if (factor != 0 && size > UINT64_MAX / factor)
            return 0;
        size *= factor;
    }
    return size;
}

// Geometry, size, partition information and the whole layout, as far as the device answers.
template <typename Record>
void ReadDiskBlocks(RawDevice& device, Record& record)
{
    // Each query stands alone: one that fails, or returns less than its structure, leaves its part
    // of the record as it was, and the others are still asked. ChooseDrive later checks the flags
    // set here before it compares anything.
    DWORD returned = 0;
    DISK_GEOMETRY geometry = {};
    if (device.Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), returned) &&
        returned >= sizeof(geometry)) {
        record.geometry = geometry;
        record.geometryRead = true;
    }
    record.size = GeometrySize(record.geometry);
    PARTITION_INFORMATION_EX partition = {};
    if (device.Control(IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition, sizeof(partition), returned) &&
        returned >= sizeof(partition)) {
        record.partition = partition;
        record.partitionRead = true;
    }
    DiskLayout layout;
    if (device.QueryLayout(layout))
        record.layout = std::move(layout);
}

// The disk extents of a volume, tried with room for 4, 32, 256 and then 2048 of them. An empty
// result means they are not known, and ChooseDrive then falls back on comparing layouts.
std::vector<XCacheExtent> ReadExtents(RawDevice& device)
{
    std::vector<XCacheExtent> extents;
    size_t room = 4;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // VOLUME_DISK_EXTENTS declares an array of one extent, so the size is counted from where
        // the array starts.
        const size_t size = offsetof(VOLUME_DISK_EXTENTS, Extents) + room * sizeof(DISK_EXTENT);
        std::vector<unsigned char> buffer(size, 0);
        DWORD returned = 0;
        if (device.Control(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(), static_cast<DWORD>(size),
                           returned)) {
            if (returned < offsetof(VOLUME_DISK_EXTENTS, Extents))
                return extents;
            DWORD count = 0;
            memcpy(&count, buffer.data(), sizeof(count));
            // How many whole extents lie in the bytes returned. The loop stops at this or at the
            // reported count, whichever is smaller, so it can't read past the buffer.
            const size_t fit = (std::min<size_t>(returned, size) - offsetof(VOLUME_DISK_EXTENTS, Extents)) /
                               sizeof(DISK_EXTENT);
            for (size_t i = 0; i < count && i < fit; ++i) {
                DISK_EXTENT extent;
                memcpy(&extent, buffer.data() + offsetof(VOLUME_DISK_EXTENTS, Extents) + i * sizeof(DISK_EXTENT),
                       sizeof(extent));
                extents.push_back({extent.DiskNumber, static_cast<uint64_t>(extent.StartingOffset.QuadPart),
                                   static_cast<uint64_t>(extent.ExtentLength.QuadPart)});
            }
            return extents;
        }
        // Only a buffer that was too small is worth another try; any other error would come back
        // the same with more room.
        if (GetLastError() != ERROR_MORE_DATA && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return extents;
        room *= 8;
    }
    return extents;
}

bool Contains(const std::vector<std::wstring>& list, const std::wstring& text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool FileExists(const std::wstring& path)
{
    // Also true for a folder, since only the existence of attributes is tested.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The first mount path of a volume (empty when it has none), however long the list is.
std::wstring FirstMountPath(const std::wstring& volumeName)
{
    std::vector<wchar_t> paths(kNameBuffer + 1, 0);
    DWORD length = 0;
    if (!GetVolumePathNamesForVolumeNameW(volumeName.c_str(), paths.data(), kNameBuffer, &length)) {
        // With ERROR_MORE_DATA, `length` holds the room needed in characters. Any other error, or
        // a length out of range, counts as no mount path.
        if (GetLastError() != ERROR_MORE_DATA || length == 0 || length > 32768)
            return {};
        paths.assign(length + 1, 0);
        if (!GetVolumePathNamesForVolumeNameW(volumeName.c_str(), paths.data(), length, &length))
            return {};
    }
    // The list is a run of strings that each end in a null, so building a string from its start
    // takes just the first.
    return std::wstring(paths.data());
}

void SortRoots(std::vector<std::wstring>& roots)
{
    // Roots that compare equal without case keep the order in which they were found.
    std::stable_sort(roots.begin(), roots.end(), WideLessNoCase);
}

void LogIdentificationError(const wchar_t* text)
{
    XLOG(LogLevelError, L"GetPDrive", L"%s", text);
}

} // namespace

// The known types give a text that ends in a line break; any other value gives an empty one.
std::wstring DriveTypeText(UINT driveType)
{
    switch (driveType) {
    case DRIVE_UNKNOWN:
        return L"Drive Type Unknown\n";
    case DRIVE_NO_ROOT_DIR:
        return L"Not Mounted\n";
    case DRIVE_REMOVABLE:
        return L"Removable Drive\n";
    case DRIVE_FIXED:
        return L"Fixed Drive\n";
    case DRIVE_REMOTE:
        return L"Network Drive\n";
    case DRIVE_CDROM:
        return L"CDROM Drive\n";
    case DRIVE_RAMDISK:
        return L"RAM Drive\n";
    default:
        return L"";
    }
}

XCache::XCache()
{
    // Cheap and without side effects beyond the event: it runs before the entry function.
    busyEvent = CreateEventW(nullptr, FALSE, FALSE, L"XCacheBusy");
    // The event is created unsignalled. Without this signal the first refresh would wait for it
    // forever.
    if (busyEvent != nullptr)
        SetEvent(busyEvent);
    // Stays 0 until a first refresh has ended, which is what DriveFromDevice waits for.
    ready = 0;
}

// The lock is held only while the pointer is copied. The caller's copy keeps that state alive
// however many refreshes replace it meanwhile.
std::shared_ptr<const XCacheState> XCache::Snapshot() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (state_)
        return state_;
    // Before the first refresh callers get one shared empty state, so they need no test for null.
    static const std::shared_ptr<const XCacheState> empty = std::make_shared<XCacheState>();
    return empty;
}

void XCache::ScanVolumes(std::vector<std::wstring>& localNtfsRoots)
{
    // Held for the whole refresh. Readers take stateMutex_ instead, so a slow device does not
    // block them from the last snapshot.
    std::lock_guard<std::mutex> serial(refreshMutex_);
    if (busyEvent != nullptr)
        WaitForSingleObject(busyEvent, INFINITE); // auto-reset: taken now
    ready = 0;
    // Every way out, an exception included, sets ready and frees the next refresh.
    struct RefreshEnd {
        XCache& cache;
        ~RefreshEnd()
        {
            // On the normal way out this runs after `state_` has been replaced, so whoever sees
            // `ready` set finds the new snapshot. It also runs before refreshMutex_ is released,
            // as `end` was declared after `serial`.
            cache.ready = 1;
            if (cache.busyEvent != nullptr)
                SetEvent(cache.busyEvent);
        }
    } end{*this};

    XCacheBuild build;
    // A failure ends the refresh but not the function: the drives and volumes put into `build` up
    // to then are still published below.
    try {
        Refresh(build);
    } catch (const SE_Exception& e) {
        XLOG(LogLevelError, L"XCache::ScanVolumes", L" Error on drive refresh: %S\n", e.what());
    } catch (...) {
        XLOG(LogLevelError, L"XCache::ScanVolumes", L" Error on drive refresh\n");
    }

    // What was found is published whole, also after a failure.
    auto state = std::make_shared<XCacheState>(std::move(build.state));
    // The state shares the drive objects with the build, so the volumes attached to them are seen
    // here as well as through the lookup maps.
    state->drives.assign(build.drives.begin(), build.drives.end());
    SortRoots(state->volumeRoots);
    SortRoots(state->localNtfsRoots);
    // Replaces the caller's list, and must be copied before `state` is moved from.
    localNtfsRoots = state->localNtfsRoots;
    {
        // Only the exchange of the pointer needs the lock, since nobody else can see the new state
        // before it.
        std::lock_guard<std::mutex> lock(stateMutex_);
        state_ = std::move(state);
    }
    // Counts a refresh that failed as well, because the handlers above do not return.
    ++scanCount;
}

void XCache::Refresh(XCacheBuild& build)
{
    // The drives must be there before the first volume: AttachVolume chooses among them.
    build.drives = GetPDrive();
    XCacheState& state = build.state;

    QuietErrors quiet;
    wchar_t buffer[kNameBuffer] = {};
    HANDLE find = FindFirstVolumeW(buffer, kNameBuffer);
    if (find == INVALID_HANDLE_VALUE) {
        Diagnostic(L"FindFirstVolumeW failed with error code %d\n", static_cast<int>(GetLastError()));
        // The drives found above stay in `build`, so they are published even without volumes.
        return;
    }
    // Closes the search on every way out of the loop, an exception from a device query included.
    struct FindCloser {
        HANDLE find;
        ~FindCloser() { FindVolumeClose(find); }
    } closer{find};

    for (;;) {
        const std::wstring name(buffer);
        // The checks also guard the arithmetic below: with fewer than 5 characters, size() - 5
        // would wrap around.
        if (name.size() < 5 || name.compare(0, 4, L"\\\\?\\") != 0 || name.back() != L'\\') {
            Diagnostic(L"FindFirstVolumeW/FindNextVolumeW returned a bad path: %s\n", name.c_str());
            break;
        }
        XCacheVolume volume;
        // Without the trailing backslash the name opens the volume itself; with it, the root
        // folder. QueryVolumeGeometry needs the former.
        volume.name = name.substr(0, name.size() - 1);
        // QueryDosDeviceW wants the bare name: "\\?\Volume{1}\" has 14 characters, and the 9 from
        // position 4 on are "Volume{1}".
        const std::wstring guid = name.substr(4, name.size() - 5);
        wchar_t device[kNameBuffer] = {};
        if (QueryDosDeviceW(guid.c_str(), device, kNameBuffer) == 0) {
            Diagnostic(L"QueryDosDeviceW failed with error code %d\n", static_cast<int>(GetLastError()));
            break;
        }
        volume.device = device;
        volume.mountPath = FirstMountPath(name);
        // An empty path would name the current directory's drive: a volume without a mount path
        // has no root directory, and its own name is what can be asked about it.
        volume.driveType = volume.mountPath.empty() ? DRIVE_NO_ROOT_DIR : GetDriveTypeW(volume.mountPath.c_str());
        volume.driveTypeText = DriveTypeText(volume.driveType);

        // Removable, CD-ROM and RAM drives, and those of unknown type, end here: they get no entry
        // in the lists or the lookup maps.
        const bool listed = volume.driveType == DRIVE_NO_ROOT_DIR || volume.driveType == DRIVE_FIXED ||
                            volume.driveType == DRIVE_REMOTE;
        if (listed && volume.mountPath != L"A:\\" && volume.mountPath != L"B:\\") {
            wchar_t label[kNameBuffer + 1] = {};
            wchar_t fileSystem[kNameBuffer + 1] = {};
            DWORD serialNumber = 0, maxComponent = 0, flags = 0;
            // GetVolumeInformationW needs a root that ends in a backslash, so an unmounted volume
            // is asked by `name`, which still has it, and not by `volume.name`.
            const std::wstring root = volume.mountPath.empty() ? name : volume.mountPath;
            // A volume that gives no answer, such as an unformatted one, keeps an empty file
            // system. It is still attached to its drive, but is not treated as NTFS.
            if (GetVolumeInformationW(root.c_str(), label, kNameBuffer, &serialNumber, &maxComponent, &flags,
                                      fileSystem, kNameBuffer)) {
                volume.label = label;
                volume.serialNumber = serialNumber;
                volume.maxComponentLength = maxComponent;
                volume.fileSystemFlags = flags;
                volume.fileSystem = fileSystem;
            }
            AttachVolume(volume, build);
            const bool recoveryCopy = volume.mountPath == L"X:\\" &&
                                      FileExists(L"X:\\Windows\\Orvel\\OrvelBackup.exe");
            ListVolume(state, volume, recoveryCopy);
        }

        if (!FindNextVolumeW(find, buffer, kNameBuffer)) {
            const DWORD error = GetLastError();
            // ERROR_NO_MORE_FILES is the normal end of the list and is not reported.
            if (error != ERROR_NO_MORE_FILES)
                Diagnostic(L"FindNextVolumeW failed with error code %d\n", static_cast<int>(error));
            break;
        }
    }
}

void XCache::ListVolume(XCacheState& state, const XCacheVolume& volume, bool recoveryCopy)
{
    // `volumeNames` and `deviceNames` must grow together, because DriveFromDevice pairs them by
    // index. The names here end in a backslash, unlike the keys of the lookup maps.
    const std::wstring nameWithBackslash = volume.name + L"\\";
    if (volume.fileSystem == L"NTFS") {
        // X: holding the program's copy is the recovery environment's own boot volume.
        if (Contains(state.localNtfsRoots, volume.mountPath) || recoveryCopy)
            return;
        state.volumeRoots.push_back(volume.mountPath);
        // A network volume counts as a root but not as a local one.
        if (volume.driveType != DRIVE_REMOTE) {
            state.localNtfsRoots.push_back(volume.mountPath);
            state.mountPaths.push_back(volume.mountPath);
            state.volumeNames.push_back(nameWithBackslash);
            state.deviceNames.push_back(volume.device);
        }
    } else if (volume.driveType == DRIVE_NO_ROOT_DIR) {
        state.volumeNames.push_back(nameWithBackslash);
        state.deviceNames.push_back(volume.device);
    }
}

std::vector<std::shared_ptr<XCacheDrive>> XCache::GetPDrive()
{
    std::vector<std::shared_ptr<XCacheDrive>> drives;
    // Drive numbers may have gaps, so a number that does not open is passed over and the search
    // goes on to 63.
    for (int number = 0; number < kMaxPhysicalDrives; ++number) {
        auto drive = std::make_shared<XCacheDrive>();
        drive->path = L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
        drive->number = number;
        {
            QuietErrors quiet;
            RawDevice device;
            if (!device.Open(drive->path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                             FILE_ATTRIBUTE_READONLY))
                continue;
            ReadDiskBlocks(device, *drive);
        }
        // A failed identification costs only the model and serial: whatever is thrown is logged,
        // and the drive is still added below.
        try {
            GetDiskId(drive->path, drive->model, drive->serial);
        } catch (const char*) {
            LogIdentificationError(L" Error 1 on disk id\n");
        } catch (const wchar_t*) {
            LogIdentificationError(L" Error 1 on disk id\n");
        } catch (const std::string&) {
            LogIdentificationError(L" Error 1 on disk id\n");
        } catch (const std::wstring&) {
            LogIdentificationError(L" Error 1 on disk id\n");
        } catch (const WinException&) {
            LogIdentificationError(L"Error 2 on disk id\n");
        } catch (...) {
            LogIdentificationError(L"Error 3 on disk id\n");
        }
        drives.push_back(std::move(drive));
    }
    return drives;
}

// A volume that can't be opened keeps its record unchanged, with nothing read and no extents.
void XCache::QueryVolumeGeometry(std::wstring path, XCacheVolume& volume)
{
    QuietErrors quiet;
    RawDevice device;
    if (!device.Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_READONLY))
        return;
    ReadDiskBlocks(device, volume);
    volume.extents = ReadExtents(device);
}

// Gives the index in `drives` of the disk that holds the volume, or -1. The extents decide when
// they are known; otherwise a drive must match in geometry, size and layout and hold the volume's
// partition.
int XCache::ChooseDrive(const XCacheVolume& volume, const std::vector<std::shared_ptr<XCacheDrive>>& drives)
{
    if (!volume.extents.empty()) {
        // A volume that spans disks is kept with the disk of its first extent.
        for (size_t i = 0; i < drives.size(); ++i) {
            // The sign is tested before the cast, which would turn -1 into 4294967295.
            if (drives[i]->number >= 0 && static_cast<DWORD>(drives[i]->number) == volume.extents[0].diskNumber)
                return static_cast<int>(i);
        }
        // The extents name a disk that is not in the list, for example one that could not be
        // opened. Comparing layouts could then only pick a wrong one.
        return -1;
    }
    // With one of these unread, the comparison below would run on values that no device gave.
    if (!volume.geometryRead || !volume.partitionRead || !volume.layout.valid)
        return -1;
    int found = -1;
    int matches = 0;
    for (size_t i = 0; i < drives.size(); ++i) {
        const XCacheDrive& drive = *drives[i];
        if (!drive.geometryRead || !drive.layout.valid || !SameGeometry(drive.geometry, volume.geometry) ||
            drive.size != volume.size || !SameLayout(drive.layout, volume.layout))
            continue;
        // An equal layout is not enough: one of its entries must start where the volume's
        // partition starts and have the same length. Entries with partition number 0 are unused
        // slots.
        const bool holds = std::any_of(drive.layout.entries.begin(), drive.layout.entries.end(),
                                       [&](const PARTITION_INFORMATION_EX& entry) {
                                           return entry.PartitionNumber != 0 &&
                                                  entry.StartingOffset.QuadPart ==
                                                      volume.partition.StartingOffset.QuadPart &&
                                                  entry.PartitionLength.QuadPart ==
                                                      volume.partition.PartitionLength.QuadPart;
                                       });
        if (holds) {
            found = static_cast<int>(i);
            ++matches;
        }
    }
    // Cloned disks can agree in everything compared here. `found` then holds merely the last of
    // them, so with two matches the answer is -1 and not a guess.
    if (matches > 1) {
        XLOG(LogLevelError, L"XCache::AttachVolume", L"%s matches %d identical drives; it is attached to none\n",
             volume.name.c_str(), matches);
        return -1;
    }
    return found;
}

void XCache::AttachVolume(XCacheVolume& volume, XCacheBuild& build)
{
    // Comes first, because the maps and the drive below store copies of `volume`, which later
    // changes would not reach.
    QueryVolumeGeometry(volume.name, volume);
    XCacheState& state = build.state;

    // The volume's own entries hold whatever drive it lies on (or none), so that lookups by
    // volume name and mount path work for every listed volume.
    state.volumeByName.emplace(volume.name, volume);
    state.volumeNameByMountPath.emplace(volume.mountPath, volume.name);
    state.mountPathByVolumeName.emplace(volume.name, volume.mountPath);
    // An empty mount path would test the working directory.
    if (!volume.mountPath.empty() && FileExists(volume.mountPath + L"VUVOZAVI\\RepKey.cfg"))
        state.repositoryRoots.push_back(volume.mountPath);

    const int index = ChooseDrive(volume, build.drives);
    // Without a drive the volume keeps its entries by name and mount path, but FindVolume, which
    // starts from the drive, will not find it.
    if (index < 0)
        return;
    const std::shared_ptr<XCacheDrive>& drive = build.drives[static_cast<size_t>(index)];
    drive->volumes.push_back(volume);
    state.driveByMountPath.emplace(volume.mountPath, drive);
    state.driveByVolumeName.emplace(volume.name, drive);
}

std::vector<std::wstring> XCache::RebuildVolumeRoots()
{
    // Held from the copy to the exchange. Otherwise a refresh could publish in between, and its
    // result would be overwritten by one built from the older state.
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Readers may hold the current state, so a copy is changed and published in its place.
    auto next = state_ ? std::make_shared<XCacheState>(*state_) : std::make_shared<XCacheState>();
    next->volumeRoots.clear();
    for (const XCacheDriveRef& drive : next->drives) {
        // Only volumes attached to a drive are gathered, of whatever file system. One without a
        // mount path appears under its volume name with the backslash put back.
        for (const XCacheVolume& volume : drive->volumes)
            next->volumeRoots.push_back(volume.mountPath.empty() ? volume.name + L"\\" : volume.mountPath);
    }
    SortRoots(next->volumeRoots);
    // Copied before `next` is moved into `state_`.
    std::vector<std::wstring> roots = next->volumeRoots;
    state_ = std::move(next);
    return roots;
}

void XCache::FindVolume(std::wstring name, std::wstring& volumeName, std::wstring& key) const
{
    // A volume GUID path comes with its trailing backslash, which the volume names lack; a drive
    // root keeps its own. A folder mount point, which also ends in a backslash, is found as given.
    const std::wstring given = name;
    // "C:\" has 3 characters and stays whole, while "D:\Data\" is tried as "D:\Data" first and
    // then as given. A longer name without a trailing backslash loses its last character here, and
    // is matched on the second try.
    if (name.size() > 5)
        name.pop_back();
    const std::shared_ptr<const XCacheState> state = Snapshot();
    XCacheDriveRef drive;
    for (const std::wstring& candidate : {name, given}) {
        auto byMount = state->driveByMountPath.find(candidate);
        if (byMount != state->driveByMountPath.end()) {
            drive = byMount->second;
        } else {
            auto byName = state->driveByVolumeName.find(candidate);
            if (byName != state->driveByVolumeName.end())
                drive = byName->second;
        }
        if (drive) {
            // The comparison with the drive's volumes below is exact, so it needs the spelling
            // that matched.
            name = candidate;
            break;
        }
    }
    if (!drive) {
        XLOG(LogLevelLifecycle, L"FindVolume", L"Couldn't find physical drive for %s\n", name.c_str());
        // Both results keep what the caller passed in, so an unchanged `volumeName` is the sign
        // that nothing was found.
        return;
    }
    XLOG(LogLevelLifecycle, L"FindVolume", L"FindSystemVolume %s\n", name.c_str());
    for (const XCacheVolume& volume : drive->volumes) {
        if (name != volume.mountPath && name != volume.name)
            continue;
        volumeName = volume.name;
        // Added to what `key` already holds. Partition 2 at offset 1048576 with a length of
        // 5242880 adds "2-1048576-5242880-".
        key += std::to_wstring(static_cast<int>(volume.partition.PartitionNumber)) + L"-" +
               std::to_wstring(static_cast<uint64_t>(volume.partition.StartingOffset.QuadPart)) + L"-" +
               std::to_wstring(static_cast<uint64_t>(volume.partition.PartitionLength.QuadPart)) + L"-";
        XLOG(LogLevelLifecycle, L"FindVolume", L"FindSystemVolume: Found %s\n", volume.name.c_str());
    }
}

// The mount path of the volume with this device name, compared exactly. Empty when the device is
// not known, and also when its volume has no mount path.
std::wstring XCache::DriveFromDevice(std::wstring device) const
{
    // A refresh always ends by setting `ready`; a job that ends meanwhile takes what is known.
    JobWait().Slice(100).Announce([](bool waiting) {
        if (!waiting)
            XLOG(LogLevelError, L"XCache::DriveFromDevice", L"Waiting for drives\n");
    }).Until([this] { return ready != 0; });
    const std::shared_ptr<const XCacheState> state = Snapshot();
    for (size_t i = 0; i < state->deviceNames.size() && i < state->volumeNames.size(); ++i) {
        if (state->deviceNames[i] != device)
            continue;
        std::wstring name = state->volumeNames[i];
        // The listed names end in a backslash and the map's keys do not; without this the lookup
        // would miss.
        if (!name.empty() && name.back() == L'\\')
            name.pop_back();
        const auto found = state->mountPathByVolumeName.find(name);
        return found != state->mountPathByVolumeName.end() ? found->second : std::wstring();
    }
    return {};
}

DWORD WINAPI XCacheScanThread(LPVOID)
{
    InstallSeTranslator();
    // ScanVolumes publishes its result in the cache, so this copy of the roots is just dropped.
    std::vector<std::wstring> roots;
    g_Cache.ScanVolumes(roots);
    return 0;
}

// Asks the process-wide cache. As there, `key` is appended to, so a caller who wants this volume's
// key alone passes an empty string.
void FindVolume(std::wstring name, std::wstring& volumeName, std::wstring& key)
{
    g_Cache.FindVolume(std::move(name), volumeName, key);
}
