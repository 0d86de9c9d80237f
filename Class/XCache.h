#pragma once
#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/RawDevice.h"

// Where a volume lies on a physical drive, as the volume manager reports it.
struct XCacheExtent {
    DWORD diskNumber = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// One volume as the cache saw it during a refresh. Records are copied whole, so every copy is
// independent.
struct XCacheVolume {
    std::wstring name;      // volume GUID path without its trailing backslash (\\?\Volume{GUID})
    std::wstring label;
    std::wstring device;    // NT device name (\Device\HarddiskVolumeN)
    std::wstring mountPath; // first mount path, ending in a backslash; empty when it has none
    uint32_t serialNumber = 0;
    uint32_t maxComponentLength = 0;
    uint32_t fileSystemFlags = 0;
    uint32_t driveType = 0;
    std::wstring driveTypeText;
    DISK_GEOMETRY geometry = {}; // of the disk that holds the volume, read through the volume
    uint64_t size = 0;           // cylinders x tracks per cylinder x sectors per track x bytes per sector
    PARTITION_INFORMATION_EX partition = {}; // the volume's own partition
    DiskLayout layout;                       // of the disk that holds the volume, read through the volume

    std::wstring fileSystem; // file-system name ("NTFS"...)
    bool geometryRead = false;
    bool partitionRead = false;
    std::vector<XCacheExtent> extents;
};

// One physical drive that could be opened.
struct XCacheDrive {
    std::wstring path; // \\.\PhysicalDriveN
    int number = -1;
    std::wstring model;
    std::wstring serial;
    DISK_GEOMETRY geometry = {};
    uint64_t size = 0;
    PARTITION_INFORMATION_EX partition = {}; // of the whole-disk handle
    DiskLayout layout;                       // every entry, however many the disk has
    bool geometryRead = false;
    bool partitionRead = false;
    std::vector<XCacheVolume> volumes; // the volumes that lie on this drive, in discovery order
};

using XCacheDriveRef = std::shared_ptr<const XCacheDrive>;

// Everything one refresh found. A refresh builds a new state and publishes it whole; a published
// state never changes, so a reader that holds one sees a consistent set of drives, volumes, lists
// and maps for as long as it holds it, also while another thread refreshes.
struct XCacheState {
    std::vector<XCacheDriveRef> drives; // in drive-number order
    std::vector<std::wstring> localNtfsRoots; // mount paths of local NTFS volumes, sorted
    std::vector<std::wstring> volumeRoots;    // mount paths of NTFS volumes, network ones included, sorted
    std::vector<std::wstring> volumeNames;    // GUID paths with backslash of local NTFS and unmounted volumes
    std::vector<std::wstring> deviceNames;    // their NT device names, entry for entry
    std::vector<std::wstring> mountPaths;     // mount paths of local NTFS volumes, in discovery order
    std::vector<std::wstring> repositoryRoots; // mount paths whose root holds VUVOZAVI\RepKey.cfg
    std::map<std::wstring, XCacheDriveRef> driveByMountPath;
    std::map<std::wstring, XCacheDriveRef> driveByVolumeName; // volume name without trailing backslash
    std::map<std::wstring, XCacheVolume> volumeByName;        // volume name without trailing backslash
    std::map<std::wstring, std::wstring> volumeNameByMountPath;
    std::map<std::wstring, std::wstring> mountPathByVolumeName;
};

// The state a refresh is building; its drives are still being filled.
struct XCacheBuild {
    std::vector<std::shared_ptr<XCacheDrive>> drives;
    XCacheState state;
};

// The process's cache of physical drives and volumes: filled once at start-up on its own thread
// and refreshed on demand. Refreshes run one at a time ("XCacheBusy"); `ready` is 0 before the
// first refresh ends and during every refresh.
class XCache {
public:
    XCache();
    XCache(const XCache&) = delete;
    XCache& operator=(const XCache&) = delete;

    // The refresh: rebuilds every drive, volume, list and map, then hands back the sorted mount
    // paths of the local NTFS volumes.
    void ScanVolumes(std::vector<std::wstring>& localNtfsRoots);

    // The state of the last refresh (an empty state before the first one).
    std::shared_ptr<const XCacheState> Snapshot() const;

    // Replaces the list of all volume roots with the root of every volume of every drive (its
    // mount path, or its volume name and a backslash), sorted; returns the new list.
    std::vector<std::wstring> RebuildVolumeRoots();

    // The volume name and partition key ("number-offset-length-", appended to `key`) of a volume
    // given by mount path or volume name; both stay unchanged when no drive holds it.
    void FindVolume(std::wstring name, std::wstring& volumeName, std::wstring& key) const;

    // The mount path of the volume with this NT device name, or empty; waits until the cache is ready.
    std::wstring DriveFromDevice(std::wstring device) const;

    // Steps of the refresh.
    std::vector<std::shared_ptr<XCacheDrive>> GetPDrive();
    void QueryVolumeGeometry(std::wstring path, XCacheVolume& volume);
    void AttachVolume(XCacheVolume& volume, XCacheBuild& build);
    // Adds an attached volume to the root, name and device lists: NTFS volumes to the root lists
    // (local ones to all lists) unless their mount path is listed already or the volume is the
    // recovery environment's X:; other volumes only when they have no root directory.
    static void ListVolume(XCacheState& state, const XCacheVolume& volume, bool recoveryCopy);

    // The drive a volume lies on: the drive its disk extents name; when the system gives no
    // extents, the one drive whose geometry, size and layout equal the volume's and whose layout
    // holds the volume's partition. -1 when there is none, or several (identical disks), so that
    // a volume is never attached to a disk that may not hold it.
    static int ChooseDrive(const XCacheVolume& volume, const std::vector<std::shared_ptr<XCacheDrive>>& drives);

    HANDLE busyEvent = nullptr;
    std::atomic<uint8_t> ready{0};
    // How many refreshes have ended (pages that rescan when shown are told apart by it).
    std::atomic<uint32_t> scanCount{0};

private:
    void Refresh(XCacheBuild& build);

    std::mutex refreshMutex_; // one refresh at a time in this process, whatever the event does
    mutable std::mutex stateMutex_;
    std::shared_ptr<const XCacheState> state_;
};

extern XCache g_Cache;

// Thread procedure of the start-up refresh; its argument is not used.
DWORD WINAPI XCacheScanThread(LPVOID);

// FindVolume on the process's cache.
void FindVolume(std::wstring name, std::wstring& volumeName, std::wstring& key);

// The text of a GetDriveTypeW value ("Fixed Drive\n"...); empty for values without one.
std::wstring DriveTypeText(UINT driveType);
