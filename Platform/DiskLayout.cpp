/*
 * Compares disk geometries, partitions and whole layouts by value, converts a DiskLayout to and
 * from the variable-length byte form of the Windows drive layout structure, and makes up a
 * geometry from a disk size. SameLayout checks the header fields and leaves the entries to
 * SamePartition. LayoutBytes and LayoutFromBytes share one format, a fixed header followed by
 * packed entries, so a change to one needs the same change in the other.
 */
#include "Platform/RawDevice.h"

#include "Platform/PartitionTable.h"

#include <cstddef>
#include <cstring>

// Disk descriptions as plain values: comparing them field by field and moving a layout in and out
// of the system's DRIVE_LAYOUT_INFORMATION_EX bytes.

bool SameGeometry(const DISK_GEOMETRY& a, const DISK_GEOMETRY& b)
{
    return a.Cylinders.QuadPart == b.Cylinders.QuadPart && a.MediaType == b.MediaType &&
           a.TracksPerCylinder == b.TracksPerCylinder && a.SectorsPerTrack == b.SectorsPerTrack &&
           a.BytesPerSector == b.BytesPerSector;
}

// The structure has padding and a union whose unused bytes may differ between equal partitions, so
// a memcmp of the whole would report false differences. Flags are compared as zero or nonzero: 1
// and 0xFF count as equal.
bool SamePartition(const PARTITION_INFORMATION_EX& a, const PARTITION_INFORMATION_EX& b)
{
    if (a.PartitionStyle != b.PartitionStyle || a.StartingOffset.QuadPart != b.StartingOffset.QuadPart ||
        a.PartitionLength.QuadPart != b.PartitionLength.QuadPart || a.PartitionNumber != b.PartitionNumber ||
        (a.RewritePartition != 0) != (b.RewritePartition != 0))
        return false;
    if (a.PartitionStyle == PARTITION_STYLE_MBR)
        return a.Mbr.PartitionType == b.Mbr.PartitionType && (a.Mbr.BootIndicator != 0) == (b.Mbr.BootIndicator != 0) &&
               (a.Mbr.RecognizedPartition != 0) == (b.Mbr.RecognizedPartition != 0) &&
               a.Mbr.HiddenSectors == b.Mbr.HiddenSectors;
    if (a.PartitionStyle == PARTITION_STYLE_GPT)
        return IsEqualGUID(a.Gpt.PartitionType, b.Gpt.PartitionType) &&
               IsEqualGUID(a.Gpt.PartitionId, b.Gpt.PartitionId) && a.Gpt.Attributes == b.Gpt.Attributes &&
               memcmp(a.Gpt.Name, b.Gpt.Name, sizeof(a.Gpt.Name)) == 0;
    // For any other style only the common fields above count.
    return true;
}

bool SameLayout(const DiskLayout& a, const DiskLayout& b)
{
    if (a.valid != b.valid || a.PartitionStyle != b.PartitionStyle || a.entries.size() != b.entries.size())
        return false;
    if (a.PartitionStyle == PARTITION_STYLE_MBR && a.Mbr.Signature != b.Mbr.Signature)
        return false;
    if (a.PartitionStyle == PARTITION_STYLE_GPT &&
        (!IsEqualGUID(a.Gpt.DiskId, b.Gpt.DiskId) ||
         a.Gpt.StartingUsableOffset.QuadPart != b.Gpt.StartingUsableOffset.QuadPart ||
         a.Gpt.UsableLength.QuadPart != b.Gpt.UsableLength.QuadPart ||
         a.Gpt.MaxPartitionCount != b.Gpt.MaxPartitionCount))
        return false;
    // Entries are matched by index, so the same partitions in another order make a different
    // layout. The sizes were found equal above, which keeps the index in range for b.
    for (size_t i = 0; i < a.entries.size(); ++i) {
        if (!SamePartition(a.entries[i], b.entries[i]))
            return false;
    }
    return true;
}

std::vector<unsigned char> LayoutBytes(const DiskLayout& layout)
{
    const size_t header = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
    std::vector<unsigned char> bytes(header + layout.entries.size() * sizeof(PARTITION_INFORMATION_EX), 0);
    DRIVE_LAYOUT_INFORMATION_EX head = {};
    head.PartitionStyle = layout.PartitionStyle;
    head.PartitionCount = static_cast<DWORD>(layout.entries.size());
    if (layout.PartitionStyle == PARTITION_STYLE_GPT)
        head.Gpt = layout.Gpt;
    else
        head.Mbr = layout.Mbr;
    memcpy(bytes.data(), &head, header);
    if (!layout.entries.empty())
        memcpy(bytes.data() + header, layout.entries.data(), layout.entries.size() * sizeof(PARTITION_INFORMATION_EX));
    return bytes;
}

bool LayoutFromBytes(const void* data, size_t size, DiskLayout& layout)
{
    const size_t header = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
    if (data == nullptr || size < header)
        return false;
    DRIVE_LAYOUT_INFORMATION_EX head;
    memcpy(&head, data, header);
    // Dividing the room left can't overflow, as multiplying the claimed count could. With a
    // 48-byte header and 144-byte entries, 624 bytes hold (624 - 48) / 144 = 4 entries: a count of
    // 5 is refused, and bytes past the counted entries are ignored.
    if (head.PartitionCount > (size - header) / sizeof(PARTITION_INFORMATION_EX))
        return false;
    DiskLayout result;
    result.valid = true;
    result.PartitionStyle = head.PartitionStyle;
    if (head.PartitionStyle == PARTITION_STYLE_GPT)
        result.Gpt = head.Gpt;
    else if (head.PartitionStyle == PARTITION_STYLE_MBR)
        result.Mbr = head.Mbr;
    result.entries.resize(head.PartitionCount);
    if (head.PartitionCount > 0)
        memcpy(result.entries.data(), static_cast<const unsigned char*>(data) + header,
               head.PartitionCount * sizeof(PARTITION_INFORMATION_EX));
    layout = std::move(result);
    return true;
}

DISK_GEOMETRY GeometryForSize(uint64_t size)
{
    DISK_GEOMETRY geometry = {};
    geometry.MediaType = FixedMedia;
    geometry.BytesPerSector = PartitionTable::kSector;
    geometry.SectorsPerTrack = 63;
    geometry.TracksPerCylinder = 255;
    // Rounds down to whole cylinders of 63 * 255 = 16065 sectors. With 512-byte sectors, 1 GiB is
    // 2097152 sectors and gives 130 cylinders; the last 8702 sectors fall outside the geometry.
    geometry.Cylinders.QuadPart = static_cast<LONGLONG>(size / PartitionTable::kSector / (63 * 255));
    return geometry;
}
