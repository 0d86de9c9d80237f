/*
 * Builds the drive tools window's information text from a cache state the caller passes in.
 * DriveInformationText picks the drive through DriveOfItem and hands its record to
 * DriveRecordText, which appends size, geometry, partition style, partition entries and, on a GPT
 * disk, the GPT fields, in that order. The helpers return finished lines and keep no state, so the
 * text's order is set by the order of the calls.
 */
#include "Forms/Dialogs/DriveTools/DriveInformation.h"

#include "Forms/Dialogs/DriveTools/DriveToolsFormat.h"
#include "Util/ComputerRestore/DiskMatching.h"

namespace {

std::wstring Line(const std::wstring& text)
{
    return text + L"\n";
}

// The count is the number of recorded entries, whatever the style. Any style other than GPT or MBR
// is reported as RAW and reuses the MBR count label.
std::wstring StyleLines(const DiskLayout& layout)
{
    const std::wstring count = FormatInt(static_cast<int32_t>(layout.entries.size()));
    switch (layout.PartitionStyle) {
    case PARTITION_STYLE_GPT:
        return Line(L"Partition Style: GPT (GUID Partition Table) Newer Style ") +
               Line(L"  PartitionCount MBR / GPT (Hybrid): " + count);
    case PARTITION_STYLE_MBR:
        return Line(L"Partition Style: MBR ") + Line(L"  PartitionCount MBR:  " + count);
    default:
        return Line(L"Partition Style: RAW ") + Line(L"  PartitionCount MBR:  " + count);
    }
}

// `index` is the entry's place in the layout, counted from 0; PartitionNumber is the recorded
// number and can differ from it. The "MBR Partition" heading is used for entries of GPT disks too.
std::wstring EntryLines(const PARTITION_INFORMATION_EX& entry, int32_t index)
{
    const std::wstring j = FormatInt(index);
    const std::wstring indent = L"                    ";
    return Line(L"      MBR Partition " + j + L" StartingOffset:    " +
                FormatUInt64(static_cast<uint64_t>(entry.StartingOffset.QuadPart))) +
           Line(indent + j + L" PartitionNumber:    " + FormatInt(static_cast<int32_t>(entry.PartitionNumber))) +
           Line(indent + j + L" PartitionLength:    " +
                FormatUInt64(static_cast<uint64_t>(entry.PartitionLength.QuadPart))) +
           Line(indent + j + L" PartitionStyle:    " + FormatInt(static_cast<int32_t>(entry.PartitionStyle))) +
           Line(indent + j + L" RewritePartition:    " + FormatInt(entry.RewritePartition ? 1 : 0));
}

std::wstring GptLines(const DRIVE_LAYOUT_INFORMATION_GPT& gpt)
{
    return Line(L"      GPT Partition Disk ID:" + FormatGuid(gpt.DiskId)) +
           Line(L"      GPT MaxPartitionCount:" + FormatInt(static_cast<int32_t>(gpt.MaxPartitionCount))) +
           Line(L"      GPT StartingUsableOffset:" + FormatUInt64(static_cast<uint64_t>(gpt.StartingUsableOffset.QuadPart))) +
           Line(L"      GPT UsableLength:" + FormatUInt64(static_cast<uint64_t>(gpt.UsableLength.QuadPart)));
}

} // namespace

XCacheDriveRef DriveOfItem(const XCacheState& state, const std::wstring& item)
{
    // An exact path match comes first, so a row that is itself a cached drive needs no volume
    // lookup.
    for (const XCacheDriveRef& drive : state.drives)
        if (drive->path == item)
            return drive;
    std::wstring disk;
    if (!FindPhysicalDrive(item, disk))
        return nullptr;
    // The lookup yields a device path, which still has to match a cached drive: a disk found for
    // the volume but absent from this state gives null.
    for (const XCacheDriveRef& drive : state.drives)
        if (drive->path == disk)
            return drive;
    return nullptr;
}

std::wstring DriveRecordText(const XCacheDrive& drive, const std::wstring& item)
{
    const DISK_GEOMETRY& geometry = drive.geometry;
    // The same byte count is printed in both unit systems: 500107862016 bytes read as "465 GB"
    // binary and "500 GB" decimal.
    std::wstring text = Line(L"Information for drive: " + item) +
                        Line(L"Drive Size: " + FormatSizeBinary(drive.size) + L"   Vendor Size (" +
                             FormatSizeDecimal(drive.size) + L")") +
                        Line(L"  Geomerty Cylinders:         " +
                             FormatUInt64(static_cast<uint64_t>(geometry.Cylinders.QuadPart))) +
                        Line(L"  Geomerty TracksPerCylinder: " + FormatInt(static_cast<int32_t>(geometry.TracksPerCylinder))) +
                        Line(L"  Geomerty SectorsPerTrack:   " + FormatInt(static_cast<int32_t>(geometry.SectorsPerTrack))) +
                        Line(L"  Geomerty BytesPerSector:    " + FormatInt(static_cast<int32_t>(geometry.BytesPerSector)));
    const DiskLayout& layout = drive.layout;
    text += StyleLines(layout);
    for (size_t j = 0; j < layout.entries.size(); ++j)
        text += EntryLines(layout.entries[j], static_cast<int32_t>(j));
    // The GPT fields are read only when the style says the layout is GPT.
    if (layout.PartitionStyle == PARTITION_STYLE_GPT)
        text += GptLines(layout.Gpt);
    return text;
}

std::wstring DriveInformationText(const XCacheState& state, const std::wstring& item)
{
    // Tested before the lookup so that an empty cache gets its own message instead of looking like
    // an unknown row.
    if (state.drives.empty())
        return Line(L"No drive information for " + item);
    const XCacheDriveRef drive = DriveOfItem(state, item);
    if (!drive)
        return Line(L"No drive or volume found for " + item);
    return DriveRecordText(*drive, item);
}
