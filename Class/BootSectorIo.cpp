/*
 * Reads and rewrites a device's first bytes through a buffer of whole sectors. Both directions ask
 * the geometry for the sector size, round the length up to it and share one read loop that starts
 * at offset 0. The write depends on that read: it goes ahead only once every covering sector has
 * arrived.
 */
#include "Class/BootSectorIo.h"

#include <cstring>
#include <vector>

namespace {

// Bytes of the whole sectors that cover `count` bytes from the start.
DWORD CoveringBytes(DWORD sector, DWORD count)
{
    // Rounds up: 17,408 bytes on 4,096-byte sectors give 21,503 / 4,096 = 5 sectors, 20,480 bytes;
    // a sector size of 1 leaves the count as it is.
    return (count + sector - 1) / sector * sector;
}

// Reads `length` bytes from the device's start, going on after short transfers; returns how many
// arrived.
DWORD ReadFromStart(RawDevice& device, uint8_t* buffer, DWORD length)
{
    if (!device.Seek(0))
        return 0;
    DWORD total = 0;
    while (total < length) {
        DWORD got = 0;
        if (!device.Read(buffer + total, length - total, got) || got == 0)
            break;
        total += got;
    }
    return total;
}

} // namespace

DWORD DeviceSectorSize(RawDevice& device)
{
    DISK_GEOMETRY geometry = {};
    DWORD returned = 0;
    if (!device.Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), returned) ||
        returned < sizeof(geometry) || geometry.BytesPerSector == 0)
        return 1;
    return geometry.BytesPerSector;
}

DWORD ReadDeviceHead(RawDevice& device, uint8_t* out, DWORD count)
{
    memset(out, 0, count);
    const DWORD sector = DeviceSectorSize(device);
    std::vector<uint8_t> sectors(CoveringBytes(sector, count), 0);
    const DWORD got = ReadFromStart(device, sectors.data(), static_cast<DWORD>(sectors.size()));
    // The covering sectors may hold more than was asked for; the surplus is not copied or counted.
    const DWORD delivered = got < count ? got : count;
    memcpy(out, sectors.data(), delivered);
    return delivered;
}

bool WriteDeviceHead(RawDevice& device, const uint8_t* record, DWORD count)
{
    const DWORD sector = DeviceSectorSize(device);
    const DWORD length = CoveringBytes(sector, count);
    std::vector<uint8_t> sectors(length, 0);
    // A read at the device's end can succeed with 0 bytes and set no error; clearing it first
    // keeps an older error from being reported as the cause.
    SetLastError(ERROR_SUCCESS);
    if (ReadFromStart(device, sectors.data(), length) != length) {
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_READ_FAULT);
        return false;
    }
    // The bytes after `count` in the last sector stay as read, so the write puts them back
    // unchanged.
    memcpy(sectors.data(), record, count);
    DWORD written = 0;
    if (!device.Seek(0) || !device.Write(sectors.data(), length, written))
        return false;
    if (written != length) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}
