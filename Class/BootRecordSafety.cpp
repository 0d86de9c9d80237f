#include "Class/BootRecordSafety.h"

#include "Class/BootSectorIo.h"
#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XRep.h"
#include "Class/XUser.h"
#include "Base/TextConvert.h"

#include <cstring>
#include <cwctype>
#include <memory>
#include <vector>

namespace {

constexpr uint8_t kProtectiveType = 0xEE;

uint32_t Get32(const uint8_t* b)
{
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint64_t Get64(const uint8_t* b)
{
    return Get32(b) | (static_cast<uint64_t>(Get32(b + 4)) << 32);
}

bool SameNoCase(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

std::wstring Entry(int n)
{
    return L"partition entry " + std::to_wstring(n + 1);
}

bool HasBootSignature(const uint8_t* sector)
{
    return sector[510] == 0x55 && sector[511] == 0xAA;
}

// The device's length in bytes as the system reports it (not the geometry's whole cylinders).
bool DeviceLength(RawDevice& device, uint64_t& length)
{
    GET_LENGTH_INFORMATION info = {};
    DWORD returned = 0;
    if (!device.Control(IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof(info), returned) ||
        returned < sizeof(info))
        return false;
    length = static_cast<uint64_t>(info.Length.QuadPart);
    return true;
}

// The disk's GPT header signature at LBA 1, where the disk's own sectors put it.
bool TargetHasGpt(RawDevice& target, DWORD sector)
{
    std::vector<uint8_t> head(static_cast<size_t>(sector) * 2, 0);
    if (ReadDeviceHead(target, head.data(), static_cast<DWORD>(head.size())) != head.size())
        return false;
    return memcmp(head.data() + sector, "EFI PART", 8) == 0;
}

struct Extent {
    int entry;
    uint64_t start;
    uint64_t end; // one past the last sector
};

// The table's entries against the disk: flags, bounds, overlaps and protective entries.
std::wstring TableRefusal(RawDevice& target, const uint8_t* mbr)
{
    const DWORD sector = DeviceSectorSize(target);
    uint64_t length = 0;
    if (sector <= 1 || !DeviceLength(target, length))
        return L"the disk's size can't be read";
    const uint64_t sectors = length / sector;
    std::vector<Extent> used;
    for (int n = 0; n < 4; ++n) {
        const uint8_t* e = mbr + 446 + 16 * n;
        const uint8_t type = e[4];
        if (type == 0)
            continue;
        if (e[0] != 0x00 && e[0] != 0x80)
            return Entry(n) + L" has a bad boot flag";
        const uint64_t start = Get32(e + 8);
        const uint64_t count = Get32(e + 12);
        if (start < 1)
            return Entry(n) + L" starts at sector 0";
        if (type == kProtectiveType) {
            // The GPT itself is never written: a protective entry only suits a disk that has one.
            if (!TargetHasGpt(target, sector))
                return Entry(n) + L" is protective and the disk has no GPT";
            continue;
        }
        if (start + count > sectors)
            return Entry(n) + L" ends beyond the disk";
        for (const Extent& other : used) {
            if (start < other.end && other.start < start + count)
                return Entry(other.entry) + L" and " + Entry(n) + L" overlap";
        }
        used.push_back({n, start, start + count});
    }
    return {};
}

// An NTFS boot sector's file system must fit in the volume it is written to.
std::wstring FileSystemSizeRefusal(RawDevice& target, const uint8_t* vbr)
{
    if (memcmp(vbr + 3, "NTFS    ", 8) != 0)
        return {};
    uint64_t length = 0;
    if (!DeviceLength(target, length))
        return L"the volume's size can't be read";
    const uint64_t bytesPerSector = vbr[11] | (vbr[12] << 8);
    const uint64_t totalSectors = Get64(vbr + 40);
    if (bytesPerSector == 0 || totalSectors > length / bytesPerSector)
        return L"the file system is larger than the volume";
    return {};
}

// The root of a path: X:\ for a drive-letter path, the volume GUID path for one, else empty.
std::wstring RootOf(const std::wstring& path)
{
    std::wstring p = path;
    if (p.compare(0, 4, L"\\\\.\\") == 0)
        p = p.substr(4);
    if (p.size() >= 2 && p[1] == L':' && iswalpha(p[0]))
        return std::wstring(1, static_cast<wchar_t>(towupper(p[0]))) + L":\\";
    if (_wcsnicmp(p.c_str(), L"\\\\?\\Volume{", 11) == 0) {
        const size_t close = p.find(L'}');
        if (close != std::wstring::npos)
            return p.substr(0, close + 1);
    }
    return {};
}

struct Protected {
    std::wstring what;
    std::wstring path;
};

// The host folders of the local repositories the program knows: the user's local destinations
// (a repository may live in any folder, "E:\Backups" as well as "E:\") and the one the connection
// in use reads (its "...\VUVOZAVI\DATA"). A server's address places on no volume.
std::vector<std::wstring> LocalRepositoryFolders()
{
    std::vector<std::wstring> folders;
    for (const std::string& repository : g_User.repositories)
        folders.push_back(ToWide(repository));
    if (const std::shared_ptr<XRep> rep = CurrentRep())
        folders.push_back(rep->Root());
    return folders;
}

// Every local repository: the volume roots holding one and the host folders of those in use.
std::vector<Protected> RepositoryPaths(const XCacheState& state)
{
    std::vector<Protected> list;
    for (const std::wstring& root : state.repositoryRoots)
        list.push_back({L"a local repository", root});
    for (const std::wstring& folder : LocalRepositoryFolders())
        list.push_back({L"a local repository", folder});
    return list;
}

// What a boot-record write must never reach: the running system, the program's folders and every
// local repository.
std::vector<Protected> ProtectedPaths(const XCacheState& state)
{
    std::vector<Protected> list = {{L"the system folder", g_Environment.systemRoot},
                                   {L"the working folder", g_Environment.workingFolder},
                                   {L"the temporary folder", g_Environment.tempFolder}};
    for (Protected& repository : RepositoryPaths(state))
        list.push_back(std::move(repository));
    return list;
}

std::wstring VolumeNameIn(const XCacheState& state, const std::wstring& name)
{
    const std::wstring root = RootOf(name);
    if (root.empty())
        return {};
    if (root.back() == L'\\') {
        auto at = state.volumeNameByMountPath.find(root);
        return at != state.volumeNameByMountPath.end() ? at->second : std::wstring();
    }
    for (const auto& entry : state.volumeByName) {
        if (SameNoCase(entry.first, root))
            return entry.first;
    }
    return {};
}

std::wstring DiskOfVolume(const XCacheState& state, const std::wstring& volumeName)
{
    auto at = state.driveByVolumeName.find(volumeName);
    return at != state.driveByVolumeName.end() ? at->second->path : std::wstring();
}

std::wstring HoldsOneOf(const XCacheState& state, const std::vector<Protected>& paths, const std::wstring& volume,
                        const std::wstring& disk)
{
    for (const Protected& p : paths) {
        const std::wstring holder = VolumeNameIn(state, p.path);
        if (holder.empty())
            continue; // on no volume the cache places, so not on the placed target either
        if ((!volume.empty() && SameNoCase(holder, volume)) ||
            (!disk.empty() && SameNoCase(DiskOfVolume(state, holder), disk)))
            return L"it holds " + p.what;
    }
    return {};
}

std::wstring HoldsProtected(const XCacheState& state, const std::wstring& volume, const std::wstring& disk)
{
    return HoldsOneOf(state, ProtectedPaths(state), volume, disk);
}

} // namespace

std::wstring CachedVolumeName(const std::wstring& name)
{
    return VolumeNameIn(*g_Cache.Snapshot(), name);
}

bool RefuseBootRecordWrite(const wchar_t* function, const std::wstring& device, const std::wstring& reason)
{
    XLOG(LogLevelError, function, L"Boot record not written to %s: %s\n", device.c_str(), reason.c_str());
    return false;
}

std::wstring MbrWriteRefusal(RawDevice& target, const std::wstring& name, const uint8_t* mbr)
{
    if (!HasBootSignature(mbr))
        return L"no boot signature 55AA";
    const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    const std::wstring disk = RawDevice::DevicePath(name);
    bool placed = false;
    for (const XCacheDriveRef& drive : state->drives)
        placed = placed || SameNoCase(drive->path, disk);
    if (!placed)
        return L"the drive cache does not know this disk";
    std::wstring reason = HoldsProtected(*state, {}, disk);
    if (reason.empty())
        reason = TableRefusal(target, mbr);
    return reason;
}

bool DiskHoldsLocalRepository(const std::wstring& disk)
{
    const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    std::vector<Protected> inUse;
    for (const std::wstring& folder : LocalRepositoryFolders())
        inUse.push_back({L"a local repository", folder});
    return !HoldsOneOf(*state, inUse, {}, RawDevice::DevicePath(disk)).empty();
}

std::wstring ProtectedVolumeRefusal(const std::wstring& name)
{
    const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    const std::wstring volume = VolumeNameIn(*state, name);
    if (volume.empty())
        return L"the drive cache does not know this volume";
    return HoldsProtected(*state, volume, {});
}

std::wstring VbrWriteRefusal(RawDevice& target, const std::wstring& name, const uint8_t* vbr)
{
    if (!HasBootSignature(vbr))
        return L"no boot signature 55AA";
    std::wstring reason = ProtectedVolumeRefusal(name);
    if (reason.empty())
        reason = FileSystemSizeRefusal(target, vbr);
    return reason;
}
