#include "Platform/PartitionTable.h"

#include "Base/LogPort.h"
#include "Platform/LittleEndian.h"
#include "Zip/Crc32.h"

#include <cstring>

// A GPT disk holds two copies of its table: the primary after the boot record, the backup at the
// disk's end. Nothing of a copy is trusted before it is checked (signature, sizes, CRCs, the entry
// array and every entry inside the disk and the usable area): a damaged or crafted table must not
// make the reader run off the disk or report partitions that overlap the table.

namespace PartitionTable {
namespace {

constexpr size_t kGptMinHeader = 92;
constexpr uint32_t kGptMaxEntrySize = 4096;
constexpr uint64_t kGptMaxArrayBytes = 4 * 1024 * 1024;

GUID GuidAt(const unsigned char* p)
{
    GUID guid;
    guid.Data1 = Le32(p);
    guid.Data2 = Le16(p + 4);
    guid.Data3 = Le16(p + 6);
    memcpy(guid.Data4, p + 8, 8);
    return guid;
}

bool IsZero(const unsigned char* p, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

// The fields of a GPT header that the checks and the layout use.
struct GptHeader {
    uint64_t myLba = 0;
    uint64_t firstUsable = 0;
    uint64_t lastUsable = 0;
    uint64_t arrayLba = 0;
    uint32_t count = 0;
    uint32_t entrySize = 0;
    uint32_t arrayCrc = 0;
    GUID diskId = {};

    uint64_t ArrayBytes() const { return static_cast<uint64_t>(count) * entrySize; }
};

// Reads the header at `headerSector` and checks its signature, size and CRC.
bool ReadGptHeader(const SectorReader& read, uint64_t headerSector, GptHeader& result, std::wstring& fault)
{
    unsigned char header[kSector];
    if (!read(headerSector * kSector, header, sizeof(header))) {
        fault = L"the header can't be read";
        return false;
    }
    if (memcmp(header, "EFI PART", 8) != 0) {
        fault = L"no GPT signature";
        return false;
    }
    const uint32_t headerSize = Le32(header + 12);
    if (headerSize < kGptMinHeader || headerSize > kSector) {
        fault = L"bad header size";
        return false;
    }
    // The CRC covers the header with its own CRC field zeroed.
    const uint32_t headerCrc = Le32(header + 16);
    unsigned char copy[kSector];
    memcpy(copy, header, sizeof(copy));
    memset(copy + 16, 0, 4);
    if (Crc32Update(0, copy, headerSize) != headerCrc) {
        fault = L"header CRC mismatch";
        return false;
    }
    result.myLba = Le64(header + 24);
    result.firstUsable = Le64(header + 40);
    result.lastUsable = Le64(header + 48);
    result.diskId = GuidAt(header + 56);
    result.arrayLba = Le64(header + 72);
    result.count = Le32(header + 80);
    result.entrySize = Le32(header + 84);
    result.arrayCrc = Le32(header + 88);
    return true;
}

// Checks what a sound header claims about the disk: its own place, the usable area, the entries.
bool CheckGptHeader(const GptHeader& header, uint64_t diskSectors, uint64_t headerSector, std::wstring& fault)
{
    if (header.myLba != headerSector) {
        fault = L"the header names another sector as its own";
        return false;
    }
    if (header.firstUsable > header.lastUsable || header.lastUsable >= diskSectors || header.firstUsable < 2) {
        fault = L"the usable area lies outside the disk";
        return false;
    }
    const uint32_t entrySize = header.entrySize;
    if (entrySize < 128 || entrySize > kGptMaxEntrySize || (entrySize & (entrySize - 1)) != 0) {
        fault = L"bad partition entry size";
        return false;
    }
    if (header.count > kGptMaxEntries || header.ArrayBytes() > kGptMaxArrayBytes) {
        fault = L"too many partition entries";
        return false;
    }
    return true;
}

// The array must lie inside the disk, clear of the boot record, the header and the usable area.
bool CheckArrayPlace(const GptHeader& header, uint64_t diskSectors, uint64_t headerSector, std::wstring& fault)
{
    const uint64_t arrayLba = header.arrayLba;
    const uint64_t arraySectors = (header.ArrayBytes() + kSector - 1) / kSector;
    const bool arrayInside = arrayLba >= 1 && arrayLba < diskSectors && arraySectors <= diskSectors - arrayLba;
    const uint64_t arrayEnd = arrayLba + arraySectors; // exclusive; no overflow once inside
    const bool clearOfUsable = arrayEnd <= header.firstUsable || arrayLba > header.lastUsable;
    const bool clearOfHeader = headerSector < arrayLba || headerSector >= arrayEnd;
    if (!arrayInside || !clearOfUsable || !clearOfHeader) {
        fault = L"the partition entry array lies outside its place";
        return false;
    }
    return true;
}

// Reads the entry array and checks its CRC.
bool ReadGptEntries(const SectorReader& read, const GptHeader& header, std::vector<unsigned char>& entries,
                    std::wstring& fault)
{
    entries.resize(static_cast<size_t>(header.ArrayBytes()));
    if (!entries.empty() && !read(header.arrayLba * kSector, entries.data(), entries.size())) {
        fault = L"the partition entries can't be read";
        return false;
    }
    if (Crc32Update(0, entries.data(), entries.size()) != header.arrayCrc) {
        fault = L"partition entry array CRC mismatch";
        return false;
    }
    return true;
}

PARTITION_INFORMATION_EX GptEntry(const unsigned char* e, uint64_t first, uint64_t last, DWORD number)
{
    PARTITION_INFORMATION_EX entry = {};
    entry.PartitionStyle = PARTITION_STYLE_GPT;
    entry.StartingOffset.QuadPart = static_cast<LONGLONG>(first * kSector);
    entry.PartitionLength.QuadPart = static_cast<LONGLONG>((last - first + 1) * kSector);
    entry.PartitionNumber = number;
    entry.Gpt.PartitionType = GuidAt(e);
    entry.Gpt.PartitionId = GuidAt(e + 16);
    entry.Gpt.Attributes = Le64(e + 48);
    for (int c = 0; c < 36; ++c)
        entry.Gpt.Name[c] = static_cast<WCHAR>(Le16(e + 56 + 2 * c));
    return entry;
}

// Adds the used entries (an entry whose type is all zero is unused), each inside the usable area.
bool AddGptEntries(const GptHeader& header, const std::vector<unsigned char>& entries, DiskLayout& layout,
                   std::wstring& fault)
{
    DWORD number = 1;
    for (uint32_t i = 0; i < header.count; ++i) {
        const unsigned char* e = entries.data() + static_cast<size_t>(i) * header.entrySize;
        if (IsZero(e, 16))
            continue;
        const uint64_t first = Le64(e + 32);
        const uint64_t last = Le64(e + 40);
        if (first > last || first < header.firstUsable || last > header.lastUsable) {
            fault = L"partition entry " + std::to_wstring(i + 1) + L" lies outside the usable area";
            return false;
        }
        layout.entries.push_back(GptEntry(e, first, last, number++));
    }
    return true;
}

// Checks one copy of the GPT (header at `headerSector`) and, when it is sound, fills the layout.
bool ReadGptCopy(const SectorReader& read, uint64_t diskSectors, uint64_t headerSector, DiskLayout& layout,
                 std::wstring& fault)
{
    GptHeader header;
    std::vector<unsigned char> entries;
    if (!ReadGptHeader(read, headerSector, header, fault) ||
        !CheckGptHeader(header, diskSectors, headerSector, fault) ||
        !CheckArrayPlace(header, diskSectors, headerSector, fault) || !ReadGptEntries(read, header, entries, fault))
        return false;
    DiskLayout result;
    result.valid = true;
    result.PartitionStyle = PARTITION_STYLE_GPT;
    result.Gpt.DiskId = header.diskId;
    result.Gpt.StartingUsableOffset.QuadPart = static_cast<LONGLONG>(header.firstUsable * kSector);
    result.Gpt.UsableLength.QuadPart = static_cast<LONGLONG>((header.lastUsable - header.firstUsable + 1) * kSector);
    result.Gpt.MaxPartitionCount = header.count;
    if (!AddGptEntries(header, entries, result, fault))
        return false;
    layout = std::move(result);
    return true;
}

} // namespace

bool ReadGptLayout(const SectorReader& read, uint64_t diskSize, DiskLayout& layout, std::wstring& error)
{
    const uint64_t diskSectors = diskSize / kSector;
    if (diskSectors < 4) {
        error = L"the disk is too small for a GPT";
        return false;
    }
    std::wstring primaryFault, backupFault;
    if (ReadGptCopy(read, diskSectors, 1, layout, primaryFault))
        return true;
    if (ReadGptCopy(read, diskSectors, diskSectors - 1, layout, backupFault)) {
        BASE_LOG(LogLevelConfig, L"ReadPartitionTable", L"Primary GPT damaged (%s); using the backup\n",
                 primaryFault.c_str());
        return true;
    }
    error = L"primary GPT: " + primaryFault + L"; backup GPT: " + backupFault;
    return false;
}

} // namespace PartitionTable
