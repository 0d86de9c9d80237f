#include "Platform/DiskManifest.h"

#include "Platform/RawDevice.h"
#include "Base/ScopedHandle.h"

#include <winioctl.h>

#include <cstring>

// Telling Wine's running mount manager about the manifest's drive letters, through the private
// requests it serves for its own configuration tools.

namespace {

// Wine's mount manager exchanges a drive definition as this record followed by its strings: the
// label as UTF-16, the Unix mount point and device as UTF-8, each at an offset from the record's
// start (0 when absent). Layout measured on Wine 8 through its query request.
struct WineUnixDrive {
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};
static_assert(sizeof(WineUnixDrive) == 32, "Wine's drive record is 32 bytes");

constexpr DWORD kWineDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD kWineQueryUnixDrive = CTL_CODE('m', 33, METHOD_BUFFERED, FILE_READ_ACCESS);

std::string StringAt(const std::vector<unsigned char>& reply, size_t length, USHORT offset)
{
    if (offset == 0 || offset >= length)
        return {};
    const char* start = reinterpret_cast<const char*>(reply.data()) + offset;
    const void* end = memchr(start, 0, length - offset);
    return end == nullptr ? std::string() : std::string(start, static_cast<const char*>(end));
}

// True when the mount manager already shows the letter with this folder and without a device (a
// device would make Wine read the file system from it).
bool AlreadyDefined(HANDLE manager, const ManifestVolume& volume)
{
    if ((GetLogicalDrives() & (1u << (volume.letter - L'A'))) == 0)
        return false;
    WineUnixDrive query = {};
    query.size = sizeof(query);
    query.letter = static_cast<WCHAR>(volume.letter - L'A' + L'a');
    std::vector<unsigned char> reply(4096, 0);
    DWORD returned = 0;
    if (!DeviceIoControl(manager, kWineQueryUnixDrive, &query, sizeof(query), reply.data(),
                         static_cast<DWORD>(reply.size()), &returned, nullptr) ||
        returned < sizeof(WineUnixDrive))
        return false;
    WineUnixDrive found;
    memcpy(&found, reply.data(), sizeof(found));
    const size_t length = returned < reply.size() ? returned : reply.size();
    return (found.letter == query.letter || found.letter == volume.letter) &&
           StringAt(reply, length, found.mountPointOffset) == volume.folder &&
           StringAt(reply, length, found.deviceOffset).empty();
}

// Asks the mount manager to show a volume's folder as its drive letter; false with the system's
// error in `code` when it refuses.
bool DefineDrive(HANDLE manager, const ManifestVolume& volume, DWORD& code)
{
    std::vector<unsigned char> request(sizeof(WineUnixDrive), 0);
    WineUnixDrive drive = {};
    drive.type = DRIVE_FIXED;
    drive.letter = static_cast<WCHAR>(volume.letter - L'A' + L'a');
    drive.mountPointOffset = static_cast<USHORT>(request.size());
    request.insert(request.end(), volume.folder.begin(), volume.folder.end());
    request.push_back(0);
    drive.size = static_cast<ULONG>(request.size());
    memcpy(request.data(), &drive, sizeof(drive));
    DWORD returned = 0;
    // The record's offsets are 16 bits: a longer folder can't be told.
    if (request.size() > 0xFFFF ||
        !DeviceIoControl(manager, kWineDefineUnixDrive, request.data(), static_cast<DWORD>(request.size()), nullptr,
                         0, &returned, nullptr)) {
        code = GetLastError();
        return false;
    }
    return true;
}

} // namespace

bool DefineManifestDrives(const DiskManifest& manifest, std::wstring& error)
{
    if (!RawDevice::RunningOnWine()) {
        error = L"not running under Wine";
        return false;
    }
    const ScopedHandle manager(CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!manager) {
        error = L"cannot open the mount manager (error " + std::to_wstring(GetLastError()) + L")";
        return false;
    }
    bool ok = true;
    for (const ManifestVolume& volume : manifest.volumes) {
        if (volume.folder.empty() || AlreadyDefined(manager.Get(), volume))
            continue;
        DWORD code = 0;
        if (!DefineDrive(manager.Get(), volume, code)) {
            error = std::wstring(L"defining ") + volume.letter + L": failed (error " + std::to_wstring(code) + L")";
            ok = false;
        }
    }
    return ok;
}
