/*
 * Compares the heads of devices with saved digests and finds the disks and volumes a restore
 * writes to. A digest check turns the name into a device path, reads and hashes its first bytes,
 * and compares the sixteen result bytes with the saved ones. The two lookups each hold one
 * snapshot of g_Cache for the whole call, so the drives and volume lists they refer to stay alive
 * while they work. CheckandMapVols takes its input from a BackupDisk and leaves its result in the
 * same object.
 */
#include "Util/ComputerRestore/DiskMatching.h"

#include "Class/BootSectorIo.h"
#include "Class/XCache.h"
#include "Class/XGPTMBR.h"
#include "Class/XLog.h"
#include "Platform/RawDevice.h"
#include "Class/FileHash.h"
#include "Base/VolumeQuery.h"

#include <cstring>
#include <stdexcept>

namespace {

// The device a head digest reads: a name with a leading backslash as given, else its drive.
std::wstring HeadDevicePath(const std::wstring& path)
{
    if (!path.empty() && path[0] == L'\\')
        return path;
    return L"\\\\.\\" + path.substr(0, 2);
}

// The digest must point to sixteen bytes, since that many are compared. An unreadable device and a
// different digest both give false; only the log line, written under the public caller's name,
// tells them apart.
bool CompareHead(const wchar_t* function, const uint8_t* digest, const std::wstring& path, uint32_t count)
{
    uint8_t actual[16] = {};
    if (!HashFileHead(path, actual, count)) {
        XLOG(LogLevelError, function, L"Could not read the first %u bytes of %s\n", count, path.c_str());
        return false;
    }
    return memcmp(actual, digest, sizeof(actual)) == 0;
}

// The second field of a partition key ("number-offset-length-"): the starting offset; empty when
// the key has none.
std::wstring StartingOffset(const std::wstring& key)
{
    // For "2-1048576-5000-" the hyphens are found at 1 and 9, so the result is the seven
    // characters from index 2, "1048576".
    const size_t first = key.find(L'-');
    if (first == std::wstring::npos)
        return {};
    const size_t second = key.find(L'-', first + 1);
    if (second == std::wstring::npos)
        return {};
    return key.substr(first + 1, second - first - 1);
}

// Written in plain decimal because it is compared with the key's field as text, not as a number.
std::wstring OffsetText(const XCacheVolume& volume)
{
    return std::to_wstring(static_cast<uint64_t>(volume.partition.StartingOffset.QuadPart));
}

// Ignores case, so a path saved in another spelling still finds its disk. Null means the snapshot
// holds no such disk.
XCacheDriveRef CachedDisk(const XCacheState& state, const std::wstring& path)
{
    for (const XCacheDriveRef& drive : state.drives) {
        if (_wcsicmp(drive->path.c_str(), path.c_str()) == 0)
            return drive;
    }
    return nullptr;
}

} // namespace

bool HashFileHead(const std::wstring& path, uint8_t (&digest)[16], uint32_t count)
{
    // Cleared before anything can fail, because the three early returns leave it as it is here;
    // the real digest is copied in at the very end.
    memset(digest, 0, sizeof(digest));
    RawDevice device;
    if (!device.Open(HeadDevicePath(path), GENERIC_READ | GENERIC_WRITE))
        return false;
    std::vector<uint8_t> bytes(count, 0);
    // A short read has to fail: the rest of the buffer is still zero and would be hashed as if it
    // came from the device.
    if (ReadDeviceHead(device, bytes.data(), count) != count)
        return false;
    Hashing::Md5Digest md5 = {};
    if (Hashing::HashMem(md5, count, bytes.data()) != 0)
        return false;
    memcpy(digest, md5, sizeof(digest));
    return true;
}

bool CompareVBRHash(const uint8_t* digest, const std::wstring& volume)
{
    return CompareHead(L"CompareVBRHash", digest, volume, kVbrImageSize);
}

bool CompareMBRHash(const uint8_t* digest, const std::wstring& disk)
{
    return CompareHead(L"CompareMBRHash", digest, disk, kMbrImageSize);
}

bool CheckVolume(std::wstring path)
{
    // Checked first because back() on an empty string is undefined.
    if (path.empty())
        throw std::out_of_range("CheckVolume: empty path");
    if (path.back() != L'\\')
        path.push_back(L'\\');
    std::wstring label;
    // The label itself is dropped; whether the query succeeds is the whole answer.
    return QueryVolumeLabel(path, label);
}

// Works in two passes over the backed-up drives. With target volumes at offsets 100, 200 and 300,
// drives at 100, 250 and 300 take volumes 0 and 2 by offset, then the middle drive takes volume 1
// by position. With drives at 200 and 250, the first takes volume 1 by offset; the second then
// finds position 1 taken, and the call fails.
bool CheckandMapVols(BackupDisk& disk)
{
    // Emptied first and filled only after every drive has a volume, so a failed call leaves
    // neither an old nor a partial mapping.
    disk.TargetVolumes.clear();
    const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    const XCacheDriveRef target = CachedDisk(*state, disk.TargetDisk);
    if (!target) {
        XLOG(LogLevelError, L"CheckandMapVols", L"%s is not a known disk\n", disk.TargetDisk.c_str());
        return false;
    }
    const std::vector<XCacheVolume>& volumes = target->volumes;
    // This check also keeps the second pass in range: it indexes the volumes with a drive's
    // position, which is below the number of drive names.
    if (volumes.size() < disk.DriveNames.size()) {
        XLOG(LogLevelError, L"CheckandMapVols", L"not enough volumes on this drive.\n");
        return false;
    }
    const size_t count = disk.DriveNames.size();
    // Holds for each drive an index into volumes, with -1 for not chosen yet, while taken marks
    // the volumes already given away.
    std::vector<int> chosen(count, -1);
    std::vector<bool> taken(volumes.size(), false);
    // First every drive whose starting offset a volume still has, so that a positional choice
    // never takes the volume another drive matches by offset.
    for (size_t m = 0; m < count && m < disk.Drives.size(); ++m) {
        // A key without an offset gives an empty text, which skips the inner loop and leaves the
        // drive to the second pass. So does a drive name with no entry in Drives.
        const std::wstring offset = StartingOffset(disk.Drives[m]->partitionKey);
        for (size_t v = 0; !offset.empty() && v < volumes.size(); ++v) {
            if (taken[v] || OffsetText(volumes[v]) != offset)
                continue;
            chosen[m] = static_cast<int>(v);
            taken[v] = true;
            XLOG(LogLevelError, L"CheckandMapVols",
                 L"(Mapping Source Volume (Matched Starting Offset) %s to Destination Volume %s\n",
                 disk.DriveNames[m].c_str(), volumes[v].name.c_str());
            break;
        }
    }
    for (size_t m = 0; m < count; ++m) {
        if (chosen[m] >= 0)
            continue;
        if (taken[m]) {
            XLOG(LogLevelError, L"CheckandMapVols", L"No free volume for %s: %s is mapped already\n",
                 disk.DriveNames[m].c_str(), volumes[m].name.c_str());
            return false;
        }
        chosen[m] = static_cast<int>(m);
        taken[m] = true;
        XLOG(LogLevelError, L"CheckandMapVols", L"Mapping Source Volume %s to Destination Volume %s\n",
             disk.DriveNames[m].c_str(), volumes[m].name.c_str());
    }
    // No -1 is left here, since the second pass fills each gap or returns. The order follows
    // DriveNames, so equal indexes belong together.
    for (int v : chosen)
        disk.TargetVolumes.push_back(volumes[static_cast<size_t>(v)].name);
    return disk.TargetVolumes.size() == count;
}

bool FindPhysicalDrive(const std::wstring& name, std::wstring& disk)
{
    const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    // Tries the name as given, then without its last character: "D:\" and then "D:". A
    // one-character name isn't shortened, as that would look up an empty key.
    std::vector<std::wstring> candidates = {name};
    if (name.size() > 1)
        candidates.push_back(name.substr(0, name.size() - 1));
    for (const std::wstring& candidate : candidates) {
        auto byMount = state->driveByMountPath.find(candidate);
        if (byMount != state->driveByMountPath.end()) {
            disk = byMount->second->path;
            return true;
        }
        auto byName = state->driveByVolumeName.find(candidate);
        if (byName != state->driveByVolumeName.end()) {
            disk = byName->second->path;
            return true;
        }
    }
    XLOG(LogLevelLifecycle, L"FindPhysicalDrive", L"Couldn't find physical drive for %s\n", name.c_str());
    return false;
}

// An empty list gives "()". Items go in unquoted, so a comma inside one looks like a separator.
std::wstring FormatParenList(const std::vector<std::wstring>& items)
{
    std::wstring text = L"(";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            text += L",";
        text += items[i];
    }
    return text + L")";
}
