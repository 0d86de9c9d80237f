#include "Class/XGPTMBR.h"

#include "Class/BootSectorIo.h"
#include "Class/XLog.h"
#include "Platform/RawDevice.h"

#include <cstring>

// The object's halves and its reads: from a device into `DeviceCopy`, from a saved image into
// `SavedCopy`. A read clears the bytes it fills, so a device that can't be opened or read leaves
// zeros, never the bytes of an earlier read, and records whether its whole record arrived.

BootSectors::BootSectors()
{
    memset(Buffer, 0, sizeof(Buffer));
}

BootSectors::BootSectors(const BootSectors& other)
{
    *this = other;
}

BootSectors& BootSectors::operator=(const BootSectors& other)
{
    if (this == &other)
        return *this;
    memcpy(Buffer, other.Buffer, sizeof(Buffer));
    // Views point into this half's own buffer, never into the half copied from.
    Vbr = other.Vbr ? Buffer : nullptr;
    Mbr = other.Mbr ? Buffer : nullptr;
    Gpt = other.Gpt ? Buffer + 512 : nullptr;
    MbrPath = other.MbrPath;
    VbrPath = other.VbrPath;
    Holds = other.Holds;
    return *this;
}

XGPTMBR::XGPTMBR() = default;
XGPTMBR::~XGPTMBR() = default;

namespace {

// Reads the first `count` bytes of `name` into the half and sets its views for `kind`.
void ReadHalf(BootSectors& half, const std::wstring& name, BootRecordKind kind, DWORD count,
              const wchar_t* function, const wchar_t* message)
{
    const std::wstring path = RawDevice::DevicePath(name);
    XLOG(LogLevelError, function, message, path.c_str());
    DWORD delivered = 0;
    RawDevice device;
    if (device.Open(name, GENERIC_READ | GENERIC_WRITE))
        delivered = ReadDeviceHead(device, half.Buffer, count);
    else
        memset(half.Buffer, 0, count);
    half.Holds = delivered == count ? kind : BootRecordKind::None;
    if (kind == BootRecordKind::Mbr) {
        half.Mbr = half.Buffer;
        half.Gpt = half.Buffer + 512;
    } else {
        half.Vbr = half.Buffer;
    }
}

} // namespace

void XGPTMBR::ReadMBR(std::wstring name)
{
    DeviceCopy.MbrPath = name;
    ReadHalf(DeviceCopy, name, BootRecordKind::Mbr, kMbrImageSize, L"XGPTMBR::ReadMBR", L"Reading MBR at %s\n");
}

void XGPTMBR::ReadVBR(std::wstring name)
{
    DeviceCopy.VbrPath = name;
    ReadHalf(DeviceCopy, name, BootRecordKind::Vbr, kVbrImageSize, L"XGPTMBR::ReadVBR", L"Reading VBR at %s\n");
}

void XGPTMBR::ReadFMBR(std::wstring path)
{
    SavedCopy.MbrPath = path;
    ReadHalf(SavedCopy, path, BootRecordKind::Mbr, kMbrImageSize, L"XGPTMBR::ReadFMBR", L"Reading FMBR at %s\n");
}

void XGPTMBR::ReadFVBR(std::wstring path)
{
    SavedCopy.VbrPath = path;
    ReadHalf(SavedCopy, path, BootRecordKind::Vbr, kVbrImageSize, L"XGPTMBR::ReadFVBR", L"Reading FVBR at %s\n");
}
