#include "Platform/EmulatedDevice.h"

#include "Base/LogPort.h"

#include <cstddef>

// The disk's shape as the image gives it: geometry and length from its size, partition information
// and drive layout from its own partition table. The table is read anew at every request, so a table
// the program has just written shows at once, as it does on a real disk.

namespace DeviceAnswers {
namespace {

// The image's partition table; a table that can't be read makes the disk corrupt to the caller.
bool ReadLayout(const ControlRequest& request, DiskLayout& layout)
{
    std::wstring error;
    if (ReadPartitionTable(request.image, request.device.diskSize, layout, error))
        return true;
    BASE_LOG(LogLevelError, L"RawDevice::Control", L"Partition table of %s unreadable: %s\n", request.path.c_str(),
             error.c_str());
    return Refuse(ERROR_DISK_CORRUPT);
}

// A whole disk reports itself as partition 0, whether or not its table can be read.
bool AnswerDiskAsPartition(const ControlRequest& request)
{
    PARTITION_INFORMATION_EX partition = {};
    DiskLayout layout;
    std::wstring error;
    const bool known = ReadPartitionTable(request.image, request.device.diskSize, layout, error);
    partition.PartitionStyle =
        static_cast<PARTITION_STYLE>(known ? layout.PartitionStyle : static_cast<DWORD>(PARTITION_STYLE_RAW));
    partition.PartitionLength.QuadPart = static_cast<LONGLONG>(request.device.diskSize);
    return Reply(request, &partition, sizeof(partition));
}

// The geometry of the image's size, in the manifest's sector size.
DISK_GEOMETRY Geometry(const EmulatedDevice& device)
{
    DISK_GEOMETRY geometry = GeometryForSize(device.diskSize);
    const uint32_t sector = device.info.sectorSize;
    if (sector != geometry.BytesPerSector) {
        geometry.BytesPerSector = sector;
        geometry.Cylinders.QuadPart = static_cast<LONGLONG>(
            device.diskSize / (static_cast<uint64_t>(geometry.TracksPerCylinder) * geometry.SectorsPerTrack * sector));
    }
    return geometry;
}

} // namespace

bool AnswerGeometry(const ControlRequest& request)
{
    const DISK_GEOMETRY geometry = Geometry(request.device);
    return Reply(request, &geometry, sizeof(geometry));
}

bool AnswerGeometryEx(const ControlRequest& request)
{
    DISK_GEOMETRY_EX geometry = {};
    geometry.Geometry = Geometry(request.device);
    geometry.DiskSize.QuadPart = static_cast<LONGLONG>(request.device.diskSize);
    // Only the fixed part: an image has no partition or detection data to follow it.
    return Reply(request, &geometry, offsetof(DISK_GEOMETRY_EX, Data));
}

bool AnswerLength(const ControlRequest& request)
{
    GET_LENGTH_INFORMATION length = {};
    length.Length.QuadPart = static_cast<LONGLONG>(request.device.length);
    return Reply(request, &length, sizeof(length));
}

// A volume reports the entry of its disk's table that lies exactly where the manifest puts it.
bool AnswerPartitionInfo(const ControlRequest& request)
{
    const EmulatedDevice& device = request.device;
    if (!device.volume)
        return AnswerDiskAsPartition(request);
    DiskLayout layout;
    if (!ReadLayout(request, layout))
        return false;
    for (const PARTITION_INFORMATION_EX& entry : layout.entries) {
        if (entry.PartitionNumber != 0 && static_cast<uint64_t>(entry.StartingOffset.QuadPart) == device.base &&
            static_cast<uint64_t>(entry.PartitionLength.QuadPart) == device.length)
            return Reply(request, &entry, sizeof(entry));
    }
    BASE_LOG(LogLevelError, L"RawDevice::Control", L"No partition of disk %d lies where the manifest puts %s\n",
             device.disk, request.path.c_str());
    return Refuse(ERROR_NOT_FOUND);
}

bool AnswerDriveLayout(const ControlRequest& request)
{
    DiskLayout layout;
    if (!ReadLayout(request, layout))
        return false;
    const std::vector<unsigned char> bytes = LayoutBytes(layout);
    return Reply(request, bytes.data(), bytes.size());
}

// A volume lies on one extent of its disk; a disk has no extents to report.
bool AnswerDiskExtents(const ControlRequest& request)
{
    const EmulatedDevice& device = request.device;
    if (!device.volume)
        return Refuse(ERROR_INVALID_FUNCTION);
    VOLUME_DISK_EXTENTS extents = {};
    extents.NumberOfDiskExtents = 1;
    extents.Extents[0].DiskNumber = static_cast<DWORD>(device.disk);
    extents.Extents[0].StartingOffset.QuadPart = static_cast<LONGLONG>(device.base);
    extents.Extents[0].ExtentLength.QuadPart = static_cast<LONGLONG>(device.length);
    return Reply(request, &extents, sizeof(extents));
}

} // namespace DeviceAnswers
