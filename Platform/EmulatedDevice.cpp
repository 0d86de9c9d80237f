#include "Platform/EmulatedDevice.h"

#include "Base/LogPort.h"

#include <ntddscsi.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

// Which devices are answered from an image, how their transfers are bounded and which answer a
// device-control request gets. Under Wine only the devices the manifest names are emulated: every
// other device, and every request not answered here, still goes to the system.

namespace {

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix)
{
    return text.size() >= prefix.size() && _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// The disk number of "\\.\PhysicalDrive<n>" (0 to 99, no leading zero), or -1.
int DiskNumber(const std::wstring& path)
{
    const std::wstring prefix = L"\\\\.\\PhysicalDrive";
    if (!StartsWithNoCase(path, prefix) || path.size() == prefix.size() || path.size() > prefix.size() + 2)
        return -1;
    int number = 0;
    for (size_t i = prefix.size(); i < path.size(); ++i) {
        if (path[i] < L'0' || path[i] > L'9')
            return -1;
        number = number * 10 + (path[i] - L'0');
    }
    if (path.size() == prefix.size() + 2 && path[prefix.size()] == L'0')
        return -1;
    return number;
}

// The drive letter of "\\.\X:", or of a volume GUID path whose first mount path is a drive root.
wchar_t VolumeLetter(const std::wstring& path)
{
    if (path.size() == 6 && path.compare(0, 4, L"\\\\.\\") == 0 && path[5] == L':' && iswalpha(path[4]))
        return static_cast<wchar_t>(towupper(path[4]));
    if (StartsWithNoCase(path, L"\\\\?\\Volume{")) {
        std::wstring name = path;
        if (name.back() != L'\\')
            name.push_back(L'\\');
        wchar_t paths[MAX_PATH + 1] = {};
        DWORD length = 0;
        if (GetVolumePathNamesForVolumeNameW(name.c_str(), paths, MAX_PATH, &length) && wcslen(paths) == 3 &&
            paths[1] == L':' && paths[2] == L'\\')
            return static_cast<wchar_t>(towupper(paths[0]));
    }
    return 0;
}

// The manifest's disk and volume a device path names; a volume is reached through its disk.
std::unique_ptr<EmulatedDevice> FromManifest(const DiskManifest& manifest, const std::wstring& path)
{
    const int number = DiskNumber(path);
    const wchar_t letter = number < 0 ? VolumeLetter(path) : 0;
    const ManifestVolume* volume = letter != 0 ? manifest.FindVolume(letter) : nullptr;
    const ManifestDisk* disk = manifest.FindDisk(volume != nullptr ? volume->disk : number);
    if (disk == nullptr || (number < 0 && volume == nullptr))
        return nullptr;
    auto device = std::make_unique<EmulatedDevice>();
    device->disk = disk->number;
    device->info = *disk;
    if (volume != nullptr) {
        device->volume = true;
        device->base = volume->offset;
        device->length = volume->length;
    }
    return device;
}

} // namespace

std::unique_ptr<EmulatedDevice> EmulatedDevice::For(const std::wstring& path)
{
    if (!RawDevice::RunningOnWine())
        return nullptr;
    const std::shared_ptr<const DiskManifest> manifest = RawDevice::Manifest();
    return manifest != nullptr ? FromManifest(*manifest, path) : nullptr;
}

std::wstring EmulatedDevice::ImagePath() const
{
    return L"\\\\.\\PhysicalDrive" + std::to_wstring(disk);
}

DWORD EmulatedDevice::MeasureImage(HANDLE image, const std::wstring& path)
{
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(image, &size))
        return GetLastError();
    diskSize = static_cast<uint64_t>(size.QuadPart);
    if (!volume) {
        length = diskSize;
    } else if (base > diskSize || length > diskSize - base) {
        BASE_LOG(LogLevelError, L"RawDevice::Open", L"%s lies beyond the end of its disk image\n", path.c_str());
        return ERROR_INVALID_DATA;
    }
    return 0;
}

DWORD EmulatedDevice::Bound(bool write, DWORD access, DWORD asked, uint64_t& offset, DWORD& count) const
{
    // The image is always opened readable (the layout is read from it); the caller's own access
    // decides what the device allows.
    const DWORD needed =
        write ? (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA) : (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
    if ((access & needed) == 0)
        return ERROR_ACCESS_DENIED;
    // A raw disk transfers whole sectors at sector offsets only.
    if (offset % info.sectorSize != 0 || asked % info.sectorSize != 0)
        return ERROR_INVALID_PARAMETER;
    // A device ends where its disk or partition ends: reads stop there, and writes that would run
    // past it (and so grow the image, which no disk does) are refused whole.
    const uint64_t remaining = offset < length ? length - offset : 0;
    if (write && asked > remaining)
        return ERROR_SECTOR_NOT_FOUND;
    if (count > remaining)
        count = static_cast<DWORD>(remaining);
    offset += base;
    return 0;
}

bool EmulatedDevice::ReadImage(HANDLE image, uint64_t offset, void* buffer, size_t length) const
{
    if (offset > diskSize || length > diskSize - offset)
        return false;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        LARGE_INTEGER where;
        where.QuadPart = static_cast<LONGLONG>(offset);
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length, 1 << 20));
        DWORD done = 0;
        if (!SetFilePointerEx(image, where, nullptr, FILE_BEGIN) || !ReadFile(image, out, chunk, &done, nullptr) ||
            done == 0)
            return false;
        out += done;
        offset += done;
        length -= done;
    }
    return true;
}

bool EmulatedDevice::Control(HANDLE image, const std::wstring& path, DWORD code, const void* in, DWORD inSize,
                             void* out, DWORD outSize, DWORD& returned) const
{
    using namespace DeviceAnswers;
    const SectorReader reader = [this, image](uint64_t offset, void* buffer, size_t length) {
        return ReadImage(image, offset, buffer, length);
    };
    const ControlRequest request{*this, path, reader, in, inSize, out, outSize, returned};
    switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
        return AnswerGeometry(request);
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX:
        return AnswerGeometryEx(request);
    case IOCTL_DISK_GET_LENGTH_INFO:
        return AnswerLength(request);
    case IOCTL_DISK_GET_PARTITION_INFO_EX:
        return AnswerPartitionInfo(request);
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
        return AnswerDriveLayout(request);
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS:
        return AnswerDiskExtents(request);
    case SMART_GET_VERSION:
        return AnswerSmartVersion(request);
    case SMART_RCV_DRIVE_DATA:
        return AnswerIdentify(request);
    case IOCTL_STORAGE_QUERY_PROPERTY:
        return AnswerStorageQuery(request);
    case IOCTL_DISK_UPDATE_PROPERTIES:
        // Every request reads the image's table anew; there is nothing cached to refresh.
        return true;
    default:
        return DeviceIoControl(image, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr) != FALSE;
    }
}

namespace DeviceAnswers {

bool Reply(const ControlRequest& request, const void* data, size_t size)
{
    if (request.out == nullptr || request.outSize < size)
        return Refuse(ERROR_INSUFFICIENT_BUFFER);
    memcpy(request.out, data, size);
    request.returned = static_cast<DWORD>(size);
    return true;
}

bool Refuse(DWORD error)
{
    SetLastError(error);
    return false;
}

} // namespace DeviceAnswers
