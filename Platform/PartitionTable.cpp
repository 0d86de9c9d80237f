#include "Platform/PartitionTable.h"

#include "Platform/LittleEndian.h"

#include <set>

// The first sector decides the kind of table: no boot signature is a raw disk, a protective entry
// a GPT disk (PartitionTableGpt.cpp), anything else an MBR disk, whose extended partition is
// followed through its chain of extended boot records. Entries come out as the disk driver reports
// them, so that a layout read here compares equal to one the system reads.

using PartitionTable::kSector;

namespace {

constexpr size_t kMbrTable = 446;
constexpr unsigned char kProtectiveType = 0xEE;
// A chain longer than this is a loop the visited set did not catch or a broken disk: stop there.
constexpr int kMaxExtendedRecords = 128;

bool IsContainer(unsigned char type)
{
    return IsContainerPartition(type);
}

struct MbrSlot {
    unsigned char boot;
    unsigned char type;
    uint32_t start; // relative sector, as stored
    uint32_t count;
};

MbrSlot SlotAt(const unsigned char* sector, int index)
{
    const unsigned char* p = sector + kMbrTable + 16 * index;
    return MbrSlot{p[0], p[4], Le32(p + 8), Le32(p + 12)};
}

bool HasBootSignature(const unsigned char* sector)
{
    return sector[510] == 0x55 && sector[511] == 0xAA;
}

PARTITION_INFORMATION_EX MbrEntry(const MbrSlot& slot, uint64_t baseSector, DWORD& nextNumber)
{
    PARTITION_INFORMATION_EX entry = {};
    entry.PartitionStyle = PARTITION_STYLE_MBR;
    if (slot.type == 0)
        return entry; // unused slots are reported with type 0 and nothing else
    entry.StartingOffset.QuadPart = static_cast<LONGLONG>((baseSector + slot.start) * kSector);
    entry.PartitionLength.QuadPart = static_cast<LONGLONG>(static_cast<uint64_t>(slot.count) * kSector);
    entry.Mbr.PartitionType = slot.type;
    entry.Mbr.BootIndicator = slot.boot == 0x80;
    entry.Mbr.HiddenSectors = slot.start;
    // Containers (the extended partition and the links between records) get no number.
    if (!IsContainer(slot.type)) {
        entry.PartitionNumber = nextNumber++;
        entry.Mbr.RecognizedPartition = IsRecognizedPartition(slot.type) ? TRUE : FALSE;
    }
    return entry;
}

// The extended partition's span, in sectors.
struct ExtendedSpan {
    uint64_t start;
    uint64_t end; // exclusive
};

// Adds the four entries of one extended boot record; the sector of the next record, or 0 when the
// record links to none. A record holds one partition (relative to the record) and a link to the
// next record (relative to the extended partition's start).
uint64_t AddExtendedRecord(const unsigned char* sector, uint64_t record, const ExtendedSpan& extended,
                           DiskLayout& layout, DWORD& number)
{
    uint64_t next = 0;
    bool linked = false;
    for (int i = 0; i < 4; ++i) {
        const MbrSlot slot = SlotAt(sector, i);
        const bool link = IsContainer(slot.type);
        layout.entries.push_back(MbrEntry(slot, link ? extended.start : record, number));
        if (link && !linked) {
            linked = true;
            next = extended.start + slot.start;
        }
    }
    return linked ? next : 0;
}

// Follows the chain of extended boot records, while each lies inside the extended partition and
// the disk, was not visited before and carries a boot signature.
void ReadExtendedChain(const SectorReader& read, uint64_t diskSize, const ExtendedSpan& extended, DiskLayout& layout,
                       DWORD& number)
{
    const uint64_t diskSectors = diskSize / kSector;
    std::set<uint64_t> visited;
    uint64_t record = extended.start;
    for (int n = 0; n < kMaxExtendedRecords; ++n) {
        if (record < extended.start || record >= extended.end || record >= diskSectors ||
            !visited.insert(record).second)
            break;
        unsigned char sector[kSector];
        if (!read(record * kSector, sector, sizeof(sector)) || !HasBootSignature(sector))
            break;
        // A link back to sector 0 ends the chain as well: that sector lies before the extended
        // partition or is its first record, already read.
        record = AddExtendedRecord(sector, record, extended, layout, number);
        if (record == 0)
            break;
    }
}

void ReadMbrLayout(const SectorReader& read, uint64_t diskSize, const unsigned char* mbr, DiskLayout& layout)
{
    layout.PartitionStyle = PARTITION_STYLE_MBR;
    layout.Mbr.Signature = Le32(mbr + 440);
    DWORD number = 1;
    int container = -1;
    for (int i = 0; i < 4; ++i) {
        const MbrSlot slot = SlotAt(mbr, i);
        layout.entries.push_back(MbrEntry(slot, 0, number));
        if (container < 0 && IsContainer(slot.type))
            container = i;
    }
    if (container < 0)
        return;
    const MbrSlot slot = SlotAt(mbr, container);
    const ExtendedSpan extended{slot.start, static_cast<uint64_t>(slot.start) + slot.count};
    ReadExtendedChain(read, diskSize, extended, layout, number);
}

bool IsGptDisk(const unsigned char* mbr)
{
    for (int i = 0; i < 4; ++i) {
        if (SlotAt(mbr, i).type == kProtectiveType)
            return true;
    }
    return false;
}

} // namespace

bool ReadPartitionTable(const SectorReader& read, uint64_t diskSize, DiskLayout& layout, std::wstring& error)
{
    if (diskSize < kSector) {
        error = L"the disk is smaller than one sector";
        return false;
    }
    unsigned char mbr[kSector];
    if (!read(0, mbr, sizeof(mbr))) {
        error = L"the first sector can't be read";
        return false;
    }
    DiskLayout result;
    result.valid = true;
    if (!HasBootSignature(mbr)) {
        result.PartitionStyle = PARTITION_STYLE_RAW;
        layout = std::move(result);
        return true;
    }
    if (IsGptDisk(mbr))
        return PartitionTable::ReadGptLayout(read, diskSize, layout, error);
    ReadMbrLayout(read, diskSize, mbr, result);
    layout = std::move(result);
    return true;
}
