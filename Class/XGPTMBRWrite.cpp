#include "Class/XGPTMBR.h"

#include "Class/BootRecordSafety.h"
#include "Class/BootSectorIo.h"
#include "Class/XLog.h"
#include "Platform/RawDevice.h"
#include "Base/JobWait.h"

#include <vector>

// Writing boot records back: the object's `DeviceCopy` (WriteMBR, WriteVBR) or a saved image file
// (RestoreMasterBootRecord, RestoreVolumeBootRecord), always through the safety checks of
// Class/BootRecordSafety.h and inside whole sectors, and the disk refresh that follows a new table.
// Every call opens and closes its own device on the calling thread (the user-interface thread).

namespace {

// Why the last restore from an image file wrote nothing or not all of it; one restore at a time
// (the user-interface thread).
std::wstring g_restoreFailure;

bool RestoreFailed(std::wstring reason)
{
    g_restoreFailure = std::move(reason);
    return false;
}

struct RecordWrite {
    const wchar_t* function;
    BootRecordKind kind;
    DWORD count; // bytes written: 512 of an MBR, the whole 4,608 of a VBR
};

const RecordWrite kMbrWrite = {L"XGPTMBR::WriteMBR", BootRecordKind::Mbr, kMbrSectorBytes};
const RecordWrite kVbrWrite = {L"XGPTMBR::WriteVBR", BootRecordKind::Vbr, kVbrImageSize};

// Writes `record` (a whole record of `write.kind`, or else refused) to the start of `name`.
bool WriteRecord(const RecordWrite& write, const std::wstring& name, const uint8_t* record, bool whole)
{
    const std::wstring path = RawDevice::DevicePath(name);
    if (!whole) {
        RestoreFailed(L"the record was not read whole");
        return RefuseBootRecordWrite(write.function, path, L"the record was not read whole");
    }
    RawDevice device;
    if (!device.Open(name, GENERIC_READ | GENERIC_WRITE)) {
        const DWORD error = GetLastError();
        XLOG(LogLevelError, write.function, L"Error opening file %s\nError: %d\n", path.c_str(),
             static_cast<int>(error));
        return RestoreFailed(path + L" can't be opened for writing (error " + std::to_wstring(error) + L")");
    }
    const std::wstring reason = write.kind == BootRecordKind::Mbr ? MbrWriteRefusal(device, name, record)
                                                                   : VbrWriteRefusal(device, name, record);
    if (!reason.empty()) {
        RestoreFailed(reason);
        return RefuseBootRecordWrite(write.function, path, reason);
    }
    if (!WriteDeviceHead(device, record, write.count)) {
        const DWORD error = GetLastError();
        XLOG(LogLevelError, write.function, L"WriteFile Failed\n");
        return RestoreFailed(L"writing " + path + L" failed (error " + std::to_wstring(error) + L")");
    }
    return true;
}

// Reads an image file that must be exactly `size` bytes long; false when it can't be opened.
bool ReadImageFile(const wchar_t* function, const std::wstring& imagePath, DWORD size, std::vector<uint8_t>& bytes,
                   bool& exact)
{
    const std::wstring path = L"\\\\.\\" + imagePath;
    RawDevice image;
    if (!image.Open(path, GENERIC_READ | GENERIC_WRITE)) {
        const DWORD error = GetLastError();
        XLOG(LogLevelError, function, L"Error opening file %s\nError: %d\n", path.c_str(), static_cast<int>(error));
        return RestoreFailed(L"the image " + imagePath + L" can't be opened (error " + std::to_wstring(error) + L")");
    }
    // One byte more than the record shows an image that is too long.
    bytes.assign(size + 1, 0);
    exact = ReadDeviceHead(image, bytes.data(), size + 1) == size;
    return true;
}

bool RestoreRecord(const RecordWrite& write, const wchar_t* function, DWORD imageSize, const std::wstring& imagePath,
                   const std::wstring& name)
{
    g_restoreFailure.clear();
    std::vector<uint8_t> bytes;
    bool exact = false;
    if (!ReadImageFile(function, imagePath, imageSize, bytes, exact))
        return false;
    const RecordWrite named = {function, write.kind, write.count};
    if (!exact) {
        RestoreFailed(L"the image is not a whole boot record");
        return RefuseBootRecordWrite(function, RawDevice::DevicePath(name), L"the image is not a whole boot record");
    }
    return WriteRecord(named, name, bytes.data(), true);
}

} // namespace

bool XGPTMBR::WriteMBR(std::wstring name)
{
    XLOG(LogLevelError, kMbrWrite.function, L"Writing MBR at %s\n", RawDevice::DevicePath(name).c_str());
    return WriteRecord(kMbrWrite, name, DeviceCopy.Buffer, DeviceCopy.Holds == BootRecordKind::Mbr);
}

bool XGPTMBR::WriteVBR(std::wstring name)
{
    XLOG(LogLevelError, kVbrWrite.function, L"Writing VBR at %s\n", RawDevice::DevicePath(name).c_str());
    return WriteRecord(kVbrWrite, name, DeviceCopy.Buffer, DeviceCopy.Holds == BootRecordKind::Vbr);
}

bool XGPTMBR::RefreshDisk(std::wstring path)
{
    RawDevice disk;
    // A disk that can't be opened is reported by the caller, which knows what it was refreshing.
    if (!disk.Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_READONLY))
        return false;
    DWORD returned = 0;
    if (!disk.Control(IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, returned)) {
        const DWORD error = GetLastError();
        XLOG(LogLevelError, L"XGPTMBR::RefreshDisk", L"Drive Refresh Failed\n");
        SetLastError(error);
        return false;
    }
    // The system re-reads the table in the background; the caller looks at the volumes afterwards.
    JobWait().IgnoreJob().Limit(5000).Until([] { return false; });
    return true;
}

bool RestoreVolumeBootRecord(std::wstring imagePath, std::wstring volume)
{
    return RestoreRecord(kVbrWrite, L"RestoreVolumeBootRecord", kVbrImageSize, imagePath, volume);
}

bool RestoreMasterBootRecord(std::wstring imagePath, std::wstring disk)
{
    return RestoreRecord(kMbrWrite, L"RestoreMasterBootRecord", kMbrImageSize, imagePath, disk);
}

std::wstring LastBootRecordFailure()
{
    return g_restoreFailure;
}
