/*
 * Checks partition tables in two ways: on disks built byte by byte in memory, and on real image
 * files opened as devices under Wine. The in-memory half writes a sound table, damages chosen
 * bytes, recomputes the checksums where the damage is meant to be in the meaning, and passes the
 * bytes to the parser through a reader callback. The device half depends on a manifest that maps
 * disk numbers and drive letters to images. It changes process-wide settings of the device class,
 * which the fixture puts back after each test. Between the two stand tests of the manifest's text
 * format and two entry points run as child processes to define drive letters.
 */
#include <gtest/gtest.h>

#include "Platform/DiskManifest.h"
#include "Platform/RawDevice.h"
#include "Base/TextConvert.h"
#include "Zip/Crc32.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

#include <windows.h>
#include <winioctl.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The raw-device layer: the device-name rule, the partition tables it reads from images (MBR,
// extended partitions, GPT with its checks), the manifest, and the devices of the disk fixtures
// (tools/disk-fixtures.sh) as the emulation answers for them under Wine.
namespace {

// Kept as a 64-bit value so that a sector number multiplied by it is computed in 64 bits.
constexpr uint64_t kSector = 512;

// ---- in-memory disks ----

void Put16(std::vector<unsigned char>& b, size_t at, uint16_t v)
{
    // Low byte first, as both partition table formats store their numbers: 0x1234 becomes 34 12.
    // The buffer must already reach past the field, because nothing here grows it.
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
// Byte i takes bits 8*i and up, so 0xCAFEF00D is laid down as 0D F0 FE CA.
void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(std::vector<unsigned char>& b, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t Get32(const std::vector<unsigned char>& b, size_t at)
{
    // The top byte is widened to unsigned before its shift: as a plain int, a byte of 0x80 or more
    // moved up by 24 bits would run into the sign bit and spoil the value when Get64 widens it.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint64_t Get64(const std::vector<unsigned char>& b, size_t at)
{
    return Get32(b, at) | (static_cast<uint64_t>(Get32(b, at + 4)) << 32);
}

// The reader keeps a reference, not a copy, so the vector must outlive it; damage done to the
// bytes beforehand is what the parser sees.
SectorReader MemoryReader(const std::vector<unsigned char>& disk)
{
    return [&disk](uint64_t offset, void* buffer, size_t length) {
        // Written as a subtraction so that a huge offset plus a length can't wrap round and pass.
        // The offset is compared first, which keeps the subtraction from going below zero. An
        // empty disk refuses a 512-byte read at 0, since 512 > 0. A read is refused whole, with
        // the buffer left as it was.
        if (offset > disk.size() || length > disk.size() - offset)
            return false;
        memcpy(buffer, disk.data() + offset, length);
        return true;
    };
}

// Fills one of the four 16-byte slots (0 to 3) that start at byte 446 of a sector, and signs that
// sector with 55 AA. The sector is a parameter because the records of an extended partition have
// the same form as the MBR: slot 1 of sector 1000 lies at 512000 + 446 + 16 = 512462. The start is
// stored as given, so the caller must pass it relative to whatever that record counts from.
void MbrSlot(std::vector<unsigned char>& disk, uint64_t sector, int slot, unsigned char type, uint32_t start,
             uint32_t count, bool boot = false)
{
    const size_t at = static_cast<size_t>(sector * kSector) + 446 + 16 * slot;
    disk[at] = boot ? 0x80 : 0;
    disk[at + 4] = type;
    Put32(disk, at + 8, start);
    Put32(disk, at + 12, count);
    disk[static_cast<size_t>(sector * kSector) + 510] = 0x55;
    disk[static_cast<size_t>(sector * kSector) + 511] = 0xAA;
}

// The partition type that GPT disks use for ordinary Windows data volumes; both the built disks
// and the fixture image carry it.
const GUID kBasicData = {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};

// The first three fields are numbers and go low byte first, while the last eight bytes are copied
// as they stand. The type above therefore begins A2 A0 D0 EB E5 B9 33 44 and goes on with 87 C0.
void PutGuid(std::vector<unsigned char>& b, size_t at, const GUID& g)
{
    Put32(b, at, g.Data1);
    Put16(b, at + 4, g.Data2);
    Put16(b, at + 6, g.Data3);
    memcpy(&b[at + 8], g.Data4, 8);
}

// Gives a different identifier for each number, so a test can tell which slot an entry came from:
// slot 5 gives one that starts with 5 and ends with the byte 5.
GUID NumberedGuid(uint32_t n) { return GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, static_cast<unsigned char>(n)}}; }

struct GptPart {
    // The index in the entry array, which may leave gaps; it is not the partition number that the
    // parser reports.
    uint32_t slot;
    uint64_t first;
    // Inclusive, as on the disk: 64 to 1063 is 1000 sectors.
    uint64_t last;
    std::wstring name;
};

// A GPT disk of `sectors` sectors: protective MBR, primary header at 1 with its array at 2, backup
// array before the backup header at the last sector; the usable area lies between.
struct GptDisk {
    // The defaults make a disk of 2 MiB with an array of 128 * 128 = 16384 bytes. Changing these
    // numbers has no effect on the bytes until Build runs again.
    uint64_t sectors = 4096;
    uint32_t count = 128;
    uint32_t entrySize = 128;
    std::vector<GptPart> parts;
    std::vector<unsigned char> bytes;

    // Rounded up to whole sectors: (16384 + 511) / 512 = 32. One factor is widened first, so the
    // product doesn't wrap in 32 bits.
    uint64_t ArraySectors() const { return (static_cast<uint64_t>(count) * entrySize + kSector - 1) / kSector; }
    // Behind the MBR, the header and the array: 2 + 32 = 34 by default.
    uint64_t FirstUsable() const { return 2 + ArraySectors(); }
    // The last sector that still belongs to the area, 4096 - 2 - 32 = 4062. The backup array
    // follows in 4063 to 4094 and the backup header in 4095.
    uint64_t LastUsable() const { return sectors - 2 - ArraySectors(); }
    // A byte offset, not a sector number: 512 for the primary and 4095 * 512 = 2096640 for the
    // backup of a default disk.
    size_t Header(bool backup) const { return static_cast<size_t>((backup ? sectors - 1 : 1) * kSector); }

    // Lays the disk out from nothing, so earlier damage to the bytes is lost. One entry array is
    // built and copied to both places, then each header is filled in and sealed; the sealing has
    // to come last because its checksums cover the array and the header fields.
    void Build()
    {
        bytes.assign(static_cast<size_t>(sectors * kSector), 0);
        // The protective entry spans everything behind sector 0, which is 4095 sectors here, so
        // that tools knowing MBR alone see the disk as taken.
        MbrSlot(bytes, 0, 0, 0xEE, 1, static_cast<uint32_t>(sectors - 1));
        std::vector<unsigned char> array(static_cast<size_t>(count) * entrySize, 0);
        for (const GptPart& p : parts) {
            // Slots that no part names stay zero, and an all-zero type is how GPT marks an unused
            // entry.
            const size_t at = static_cast<size_t>(p.slot) * entrySize;
            PutGuid(array, at, kBasicData);
            PutGuid(array, at + 16, NumberedGuid(p.slot));
            Put64(array, at + 32, p.first);
            Put64(array, at + 40, p.last);
            // The name field holds 36 UTF-16 units, from byte 56 to the end of a 128-byte entry. A
            // longer name is cut, and one of exactly 36 has no terminating zero.
            for (size_t c = 0; c < p.name.size() && c < 36; ++c)
                Put16(array, at + 56 + 2 * c, static_cast<uint16_t>(p.name[c]));
        }
        memcpy(&bytes[2 * kSector], array.data(), array.size());
        memcpy(&bytes[static_cast<size_t>((sectors - 1 - ArraySectors()) * kSector)], array.data(), array.size());
        for (bool backup : {false, true}) {
            const size_t h = Header(backup);
            memcpy(&bytes[h], "EFI PART", 8);
            Put32(bytes, h + 8, 0x00010000);
            Put32(bytes, h + 12, 92);
            // The two headers mirror each other: each names its own sector here and the other's in
            // the next field. The parser compares this one with where it found the header.
            Put64(bytes, h + 24, backup ? sectors - 1 : 1);
            Put64(bytes, h + 32, backup ? 1 : sectors - 1);
            Put64(bytes, h + 40, FirstUsable());
            Put64(bytes, h + 48, LastUsable());
            PutGuid(bytes, h + 56, NumberedGuid(0xD15C));
            // Each copy points at its own array, sector 2 for the primary and 4063 for the backup,
            // so damage to one array leaves the other copy usable.
            Put64(bytes, h + 72, backup ? sectors - 1 - ArraySectors() : 2);
            Put32(bytes, h + 80, count);
            Put32(bytes, h + 84, entrySize);
            Seal(backup);
        }
    }

    // Recomputes one copy's CRCs after a change (the array CRC only when the array lies inside).
    void Seal(bool backup)
    {
        const size_t h = Header(backup);
        // The place and size of the array are taken from the header bytes and not from the
        // members, so a field damaged on purpose is sealed as it now stands.
        const uint64_t arrayAt = Get64(bytes, h + 72) * kSector;
        const uint64_t arrayBytes = static_cast<uint64_t>(Get32(bytes, h + 80)) * Get32(bytes, h + 84);
        // With 0x40000000 entries of 128 bytes the array would be 128 GiB, far past the disk, so
        // its old checksum stays. The test on the remaining length is a subtraction for the same
        // reason as in MemoryReader.
        if (arrayAt <= bytes.size() && arrayBytes <= bytes.size() - arrayAt)
            Put32(bytes, h + 88, Crc32Update(0, &bytes[static_cast<size_t>(arrayAt)], static_cast<size_t>(arrayBytes)));
        // The header checksum is defined over the header with this field zero. It must be computed
        // after the array checksum, which is itself stored in the header at byte 88.
        Put32(bytes, h + 16, 0);
        const uint32_t size = Get32(bytes, h + 12);
        // A damaged size is followed while it fits a sector, so 60 gives a checksum over 60 bytes.
        // For 600 the usual 92 are taken instead, as the header owns no more than its sector.
        Put32(bytes, h + 16, Crc32Update(0, &bytes[h], size <= kSector ? size : 92));
    }
};

GptDisk TwoPartitionGpt()
{
    GptDisk disk;
    // Slots 0 and 5 leave a gap, so the tests can tell numbering by used entries from numbering by
    // slot. The lengths differ too, 1000 and 1024 sectors, which exposes an end taken as
    // exclusive.
    disk.parts = {{0, 64, 1063, L"First"}, {5, 2048, 3071, L"Second"}};
    disk.Build();
    return disk;
}

std::wstring EntryName(const PARTITION_INFORMATION_EX& e)
{
    // Bounded at 36 because a full-length name fills the field without a terminating zero.
    return std::wstring(e.Gpt.Name, wcsnlen(e.Gpt.Name, 36));
}

// ---- the device-name rule ----

TEST(RawDevice, DeviceNameRule)
{
    const struct {
        const wchar_t* name;
        const wchar_t* path;
    } cases[] = {
        {L"C:", L"\\\\.\\C:"},
        {L"PhysicalDrive1", L"\\\\.\\PhysicalDrive1"},
        {L"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0"},
        {L"\\\\?\\Volume{12345678-0000-0000-0000-000000000000}", L"\\\\?\\Volume{12345678-0000-0000-0000-000000000000}"},
        {L"\\Device\\HarddiskVolume2", L"\\Device\\HarddiskVolume2"},
        {L"T:\\image.bin", L"\\\\.\\T:\\image.bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RawDevice::DevicePath(c.name), c.path) << ToNarrow(c.name);
}

// ---- MBR ----

TEST(PartitionTable, NoBootSignatureIsRawDisk)
{
    std::vector<unsigned char> disk(64 * kSector, 0);
    DiskLayout layout;
    std::wstring error;
    // A disk without the 55 AA signature is not an error: the read succeeds with a valid layout in
    // the raw style, so callers can tell a blank disk from one that couldn't be read.
    ASSERT_TRUE(ReadPartitionTable(MemoryReader(disk), disk.size(), layout, error));
    EXPECT_TRUE(layout.valid);
    EXPECT_EQ(layout.PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_RAW));
    EXPECT_TRUE(layout.entries.empty());
}

TEST(PartitionTable, TooSmallOrUnreadableDiskFails)
{
    // Shorter than one sector, so there is no whole MBR to read.
    std::vector<unsigned char> disk(100, 0);
    DiskLayout layout;
    std::wstring error;
    EXPECT_FALSE(ReadPartitionTable(MemoryReader(disk), disk.size(), layout, error));
    EXPECT_FALSE(layout.valid);
    std::vector<unsigned char> empty;
    // Here the size claims 4096 bytes but the reader refuses, which is the case of a device that
    // fails to read rather than one that is too small.
    EXPECT_FALSE(ReadPartitionTable(MemoryReader(empty), 4096, layout, error));
}

TEST(PartitionTable, PrimaryPartitionsAreFourEntriesNumberedInOrder)
{
    std::vector<unsigned char> disk(8192 * kSector, 0);
    MbrSlot(disk, 0, 0, 0x07, 2048, 1024, true);
    // Slot 1 is left empty between two used ones, to show how gaps are reported and numbered.
    MbrSlot(disk, 0, 2, 0x0C, 4096, 2048);
    // The disk signature lies just before the slots, in bytes 440 to 443 of the MBR.
    Put32(disk, 440, 0xCAFEF00D);
    DiskLayout layout;
    std::wstring error;
    ASSERT_TRUE(ReadPartitionTable(MemoryReader(disk), disk.size(), layout, error));
    EXPECT_EQ(layout.PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_MBR));
    EXPECT_EQ(layout.Mbr.Signature, 0xCAFEF00Du);
    ASSERT_EQ(layout.entries.size(), 4u);
    // An empty slot keeps its place in the list but takes no number, so the partition in slot 2 is
    // number 2 and not 3. Offsets and lengths are in bytes: 2048 sectors become 1048576.
    const struct {
        DWORD number;
        uint64_t offset, length;
        BYTE type;
        bool boot, recognized;
    } expected[] = {
        {1, 2048 * kSector, 1024 * kSector, 0x07, true, true},
        {0, 0, 0, 0, false, false},
        {2, 4096 * kSector, 2048 * kSector, 0x0C, false, true},
        {0, 0, 0, 0, false, false},
    };
    for (size_t i = 0; i < 4; ++i) {
        const PARTITION_INFORMATION_EX& e = layout.entries[i];
        EXPECT_EQ(e.PartitionStyle, PARTITION_STYLE_MBR) << i;
        EXPECT_EQ(e.PartitionNumber, expected[i].number) << i;
        EXPECT_EQ(static_cast<uint64_t>(e.StartingOffset.QuadPart), expected[i].offset) << i;
        EXPECT_EQ(static_cast<uint64_t>(e.PartitionLength.QuadPart), expected[i].length) << i;
        EXPECT_EQ(e.Mbr.PartitionType, expected[i].type) << i;
        EXPECT_EQ(e.Mbr.BootIndicator != 0, expected[i].boot) << i;
        EXPECT_EQ(e.Mbr.RecognizedPartition != 0, expected[i].recognized) << i;
    }
    // For a primary partition the hidden sectors are the sectors before it, so the value equals
    // its start.
    EXPECT_EQ(layout.entries[2].Mbr.HiddenSectors, 4096u);
}

// Extended partition from sector 1000 to the end; logical partitions each behind their record.
std::vector<unsigned char> ExtendedDisk(int logicals)
{
    // The disk has a primary partition at 100 and a container over sectors 1000 to 7999. With
    // three logicals the records stand at 1000, 2000 and 3000 and the partitions at 1010, 2010 and
    // 3010. Two starting points are in play: a partition counts from its own record, a link from
    // the start of the container.
    std::vector<unsigned char> disk(8192 * kSector, 0);
    MbrSlot(disk, 0, 0, 0x07, 100, 800);
    MbrSlot(disk, 0, 1, 0x0F, 1000, 7000);
    for (int i = 0; i < logicals; ++i) {
        const uint64_t record = 1000 + 1000 * i;
        MbrSlot(disk, record, 0, 0x07, 10, 500); // relative to the record
        // The last record gets no link, and the empty slot is what ends the chain.
        if (i + 1 < logicals)
            MbrSlot(disk, record, 1, 0x05, static_cast<uint32_t>(1000 * (i + 1)), 600); // relative to 1000
    }
    return disk;
}

TEST(PartitionTable, LogicalPartitionsAreReportedFourPerRecord)
{
    const std::vector<unsigned char> disk = ExtendedDisk(3);
    DiskLayout layout;
    std::wstring error;
    ASSERT_TRUE(ReadPartitionTable(MemoryReader(disk), disk.size(), layout, error));
    // Four entries for the primary table and four for each of the three records: 4 + 3 * 4 = 16.
    ASSERT_EQ(layout.entries.size(), 16u);
    // Primary table: one partition, the container (no number), two unused.
    EXPECT_EQ(layout.entries[0].PartitionNumber, 1u);
    EXPECT_EQ(layout.entries[1].PartitionNumber, 0u);
    EXPECT_EQ(layout.entries[1].Mbr.PartitionType, 0x0F);
    EXPECT_EQ(layout.entries[1].Mbr.RecognizedPartition, FALSE);
    for (int i = 0; i < 3; ++i) {
        // The first entry of record i. The numbers go on from the primary partition, so the
        // logicals are 2, 3 and 4, and neither the container nor the links use one up.
        const PARTITION_INFORMATION_EX& logical = layout.entries[4 + 4 * i];
        EXPECT_EQ(logical.PartitionNumber, static_cast<DWORD>(2 + i)) << i;
        EXPECT_EQ(static_cast<uint64_t>(logical.StartingOffset.QuadPart), (1000 + 1000 * i + 10) * kSector) << i;
        EXPECT_EQ(static_cast<uint64_t>(logical.PartitionLength.QuadPart), 500 * kSector) << i;
        // The second entry of the same record. Its offset is reported from the start of the disk,
        // though it is stored relative to the container: the first link holds 1000 and comes out
        // as sector 2000.
        const PARTITION_INFORMATION_EX& link = layout.entries[5 + 4 * i];
        if (i < 2) {
            EXPECT_EQ(link.Mbr.PartitionType, 0x05) << i;
            EXPECT_EQ(link.PartitionNumber, 0u) << i;
            EXPECT_EQ(static_cast<uint64_t>(link.StartingOffset.QuadPart), (1000 + 1000 * (i + 1)) * kSector) << i;
        } else {
            EXPECT_EQ(link.Mbr.PartitionType, 0) << i;
        }
    }
}

TEST(PartitionTable, BrokenExtendedChainsEndWithoutLooping)
{
    // The expected count shows how far the walk got: 4 for the primary table plus 4 for each
    // record taken. A link of 0 means sector 1000, the first record, so the self-link stops after
    // one record (8) and the link back from the second stops after two (12). The link of 60000
    // leads to sector 61000, outside the container, and a record without its signature isn't
    // counted.
    const struct {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> damage;
        size_t entries;
    } cases[] = {
        {"record links to itself", [](std::vector<unsigned char>& d) { MbrSlot(d, 1000, 1, 0x05, 0, 600); }, 8},
        {"second record links back to the first",
         [](std::vector<unsigned char>& d) { MbrSlot(d, 2000, 1, 0x05, 0, 600); }, 12},
        {"record beyond the extended partition",
         [](std::vector<unsigned char>& d) { MbrSlot(d, 1000, 1, 0x05, 60000, 600); }, 8},
        {"record without boot signature",
         [](std::vector<unsigned char>& d) { d[2000 * kSector + 510] = 0; }, 8},
    };
    for (const auto& c : cases) {
        // A fresh disk for each case, as the damage is done in place.
        std::vector<unsigned char> disk = ExtendedDisk(3);
        c.damage(disk);
        DiskLayout layout;
        std::wstring error;
        // A broken chain is no failure of the read: the partitions found before the break are
        // still reported.
        ASSERT_TRUE(ReadPartitionTable(MemoryReader(disk), disk.size(), layout, error)) << c.name;
        EXPECT_EQ(layout.entries.size(), c.entries) << c.name;
    }
}

// ---- GPT ----

TEST(PartitionTable, GptEntriesAreNumberedUsedEntries)
{
    const GptDisk disk = TwoPartitionGpt();
    DiskLayout layout;
    std::wstring error;
    ASSERT_TRUE(ReadPartitionTable(MemoryReader(disk.bytes), disk.bytes.size(), layout, error)) << ToNarrow(error);
    EXPECT_EQ(layout.PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_GPT));
    EXPECT_TRUE(IsEqualGUID(layout.Gpt.DiskId, NumberedGuid(0xD15C)));
    EXPECT_EQ(static_cast<uint64_t>(layout.Gpt.StartingUsableOffset.QuadPart), disk.FirstUsable() * kSector);
    // Both ends belong to the area, hence the one added: 4062 - 34 + 1 = 4029 sectors.
    EXPECT_EQ(static_cast<uint64_t>(layout.Gpt.UsableLength.QuadPart),
              (disk.LastUsable() - disk.FirstUsable() + 1) * kSector);
    EXPECT_EQ(layout.Gpt.MaxPartitionCount, 128u);
    // Unlike an MBR, a GPT reports used entries alone, so the 128 slots give two.
    ASSERT_EQ(layout.entries.size(), 2u);
    EXPECT_EQ(layout.entries[0].PartitionNumber, 1u);
    // The entry in slot 5 is the second used one and becomes number 2; its identifier, checked
    // below, still shows the slot.
    EXPECT_EQ(layout.entries[1].PartitionNumber, 2u);
    EXPECT_EQ(static_cast<uint64_t>(layout.entries[1].StartingOffset.QuadPart), 2048 * kSector);
    // 3071 - 2048 + 1 = 1024, because the stored last sector is inclusive.
    EXPECT_EQ(static_cast<uint64_t>(layout.entries[1].PartitionLength.QuadPart), 1024 * kSector);
    EXPECT_TRUE(IsEqualGUID(layout.entries[1].Gpt.PartitionType, kBasicData));
    EXPECT_TRUE(IsEqualGUID(layout.entries[1].Gpt.PartitionId, NumberedGuid(5)));
    EXPECT_EQ(EntryName(layout.entries[0]), L"First");
    EXPECT_EQ(EntryName(layout.entries[1]), L"Second");
}

// Each case damages a sound disk; `primaryOnly` cases leave the backup sound.
TEST(PartitionTable, DamagedGptCopiesAreRefused)
{
    struct Case {
        const char* name;
        // Works on one copy at a time and finds its array through that copy's header, so the same
        // damage serves both.
        std::function<void(GptDisk&, bool backup)> damage;
        bool sealAfter; // the damage is in the meaning, with correct CRCs
        // A piece of the message expected once both copies are bad. It ties each case to its own
        // check, so a refusal for another reason doesn't pass.
        const wchar_t* fault;
    };
    // The two checksum cases are not sealed again, and they change values that would otherwise
    // still be acceptable: byte 60 lies in the disk identifier, and byte 40 of the array turns the
    // first partition's end from 1063 into 1062. Nothing but the checksum can give them away. The
    // other cases are sealed, so that the check of the field itself is reached.
    const Case cases[] = {
        {"header CRC", [](GptDisk& d, bool b) { d.bytes[d.Header(b) + 60] ^= 1; }, false, L"header CRC"},
        {"array CRC", [](GptDisk& d, bool b) { d.bytes[static_cast<size_t>(Get64(d.bytes, d.Header(b) + 72) * kSector) + 40] ^= 1; },
         false, L"array CRC"},
        {"signature", [](GptDisk& d, bool b) { d.bytes[d.Header(b)] = 'X'; }, true, L"signature"},
        {"header size below 92", [](GptDisk& d, bool b) { Put32(d.bytes, d.Header(b) + 12, 60); }, true, L"header size"},
        {"header size above a sector", [](GptDisk& d, bool b) { Put32(d.bytes, d.Header(b) + 12, 600); }, true,
         L"header size"},
        {"entry size below 128", [](GptDisk& d, bool b) { Put32(d.bytes, d.Header(b) + 84, 64); }, true, L"entry size"},
        {"entry size not a power of two", [](GptDisk& d, bool b) { Put32(d.bytes, d.Header(b) + 84, 130); }, true,
         L"entry size"},
        {"too many entries", [](GptDisk& d, bool b) { Put32(d.bytes, d.Header(b) + 80, 0x40000000); }, true,
         L"too many"},
        {"array beyond the disk", [](GptDisk& d, bool b) { Put64(d.bytes, d.Header(b) + 72, d.sectors - 2); }, true,
         L"array"},
        {"array inside the usable area", [](GptDisk& d, bool b) { Put64(d.bytes, d.Header(b) + 72, 100); }, true,
         L"array"},
        {"usable area beyond the disk",
         [](GptDisk& d, bool b) { Put64(d.bytes, d.Header(b) + 48, d.sectors + 10); }, true, L"usable area"},
        {"header names another sector", [](GptDisk& d, bool b) { Put64(d.bytes, d.Header(b) + 24, 7); }, true,
         L"another sector"},
        {"entry beyond the disk",
         [](GptDisk& d, bool b) {
             const size_t array = static_cast<size_t>(Get64(d.bytes, d.Header(b) + 72) * kSector);
             // Moves the end of the partition in slot 5 to sector 4196 of a 4096-sector disk. The
             // 128 is the entry size of the default disk.
             Put64(d.bytes, array + 5 * 128 + 40, d.sectors + 100);
         },
         true, L"outside the usable area"},
        {"entry ending before it starts",
         [](GptDisk& d, bool b) {
             const size_t array = static_cast<size_t>(Get64(d.bytes, d.Header(b) + 72) * kSector);
             // The partition in slot 0 starts at 64 and now ends at 10.
             Put64(d.bytes, array + 40, 10);
         },
         true, L"outside the usable area"},
    };
    for (const Case& c : cases) {
        // Primary damaged only: the backup answers, with the same partitions.
        GptDisk one = TwoPartitionGpt();
        c.damage(one, false);
        if (c.sealAfter)
            one.Seal(false);
        DiskLayout layout;
        std::wstring error;
        EXPECT_TRUE(ReadPartitionTable(MemoryReader(one.bytes), one.bytes.size(), layout, error)) << c.name;
        // Both partitions must be there, with none missing or added by the failed attempt at the
        // primary.
        EXPECT_EQ(layout.entries.size(), 2u) << c.name;

        // Both copies damaged: refused, naming the fault.
        GptDisk both = TwoPartitionGpt();
        for (bool backup : {false, true}) {
            // Damage first, then the seal: the other way round the checksum would be stale and the
            // case would be reported as a checksum fault.
            c.damage(both, backup);
            if (c.sealAfter)
                both.Seal(backup);
        }
        DiskLayout refused;
        // Emptied so that the text searched below can only come from the second read.
        error.clear();
        EXPECT_FALSE(ReadPartitionTable(MemoryReader(both.bytes), both.bytes.size(), refused, error)) << c.name;
        EXPECT_FALSE(refused.valid) << c.name;
        EXPECT_NE(error.find(c.fault), std::wstring::npos) << c.name << ": " << ToNarrow(error);
    }
}

TEST(PartitionTable, GptOnTruncatedImageIsRefused)
{
    GptDisk disk = TwoPartitionGpt();
    // The image ends before the usable area does: neither copy fits (the backup is gone as well).
    disk.bytes.resize(2000 * kSector);
    DiskLayout layout;
    std::wstring error;
    EXPECT_FALSE(ReadPartitionTable(MemoryReader(disk.bytes), disk.bytes.size(), layout, error));
    // The primary header at sector 1 is still whole and its checksums still fit, but it claims a
    // usable area up to sector 4062 while the image has 2000 sectors.
    EXPECT_NE(error.find(L"usable area"), std::wstring::npos) << ToNarrow(error);
}

// ---- layouts as the system's bytes ----

TEST(DiskLayoutBytes, RoundTripAndShortBuffers)
{
    const GptDisk disk = TwoPartitionGpt();
    DiskLayout layout;
    std::wstring error;
    ASSERT_TRUE(ReadPartitionTable(MemoryReader(disk.bytes), disk.bytes.size(), layout, error));
    const std::vector<unsigned char> bytes = LayoutBytes(layout);
    // A head of 48 bytes followed by one full entry per partition, with no room for unused ones.
    EXPECT_EQ(bytes.size(), 48 + 2 * sizeof(PARTITION_INFORMATION_EX));
    DiskLayout back;
    ASSERT_TRUE(LayoutFromBytes(bytes.data(), bytes.size(), back));
    EXPECT_TRUE(SameLayout(layout, back));
    // A shift of one sector in one entry is enough to make two layouts differ.
    back.entries[1].StartingOffset.QuadPart += 512;
    EXPECT_FALSE(SameLayout(layout, back));

    DiskLayout untouched;
    // One byte less than the head, so not even the entry count can be relied on.
    EXPECT_FALSE(LayoutFromBytes(bytes.data(), 47, untouched));               // no whole header
    EXPECT_FALSE(LayoutFromBytes(bytes.data(), bytes.size() - 1, untouched)); // the count claims more
    EXPECT_FALSE(untouched.valid);
}

// ---- identify data ----

TEST(IdentifyData, StringsAndIntegrityWord)
{
    const std::vector<uint16_t> words = MakeIdentifyData("MODEL X", "SN1", 1000, false);
    // 256 words of 16 bits make the 512 bytes of an ATA identify answer.
    ASSERT_EQ(words.size(), 256u);
    // ATA strings put the first character of each pair in the high byte of the word, so read as
    // plain bytes the text looks swapped in pairs. The model starts at word 27 and the serial
    // number at word 10.
    EXPECT_EQ(words[27], ('M' << 8) | 'O');
    EXPECT_EQ(words[10], ('S' << 8) | 'N');
    // A serial number of odd length is filled up with a space, not a zero.
    EXPECT_EQ(words[11], ('1' << 8) | ' ');
    EXPECT_EQ(words[60], 1000);
    // The last word holds the signature A5 in its low byte and a checksum in its high byte. The
    // checksum is chosen so that all 512 bytes add up to 0 modulo 256, which is why the sum here
    // includes the last word itself.
    unsigned sum = 0;
    for (uint16_t w : words)
        sum += (w & 0xFF) + (w >> 8);
    EXPECT_EQ(sum & 0xFF, 0u);
    EXPECT_EQ(words[255] & 0xFF, 0xA5);
}

// ---- the manifest ----

TEST(DiskManifest, ParsesDisksAndVolumes)
{
    // Mixes the forms the format allows: a comment with a Windows line end, an empty line, escaped
    // quotes inside a quoted value, and an indented record. The volume follows the disk it names,
    // as a volume must.
    const std::string text =
        "# comment\r\n"
        "\n"
        "disk 2 model=\"A \\\"quoted\\\" model\" serial=S2 bus=usb smart=packet descriptor=no\n"
        "disk 63 bus=17 smart=no descriptor-serial=\"3132 \"\n"
        "  volume m: disk=2 offset=1048576 length=512 folder=\"/tmp/with space\"\n";
    DiskManifest manifest;
    std::wstring error;
    ASSERT_TRUE(DiskManifest::Parse(text, manifest, error)) << ToNarrow(error);
    ASSERT_EQ(manifest.disks.size(), 2u);
    const ManifestDisk* disk = manifest.FindDisk(2);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->model, "A \"quoted\" model");
    EXPECT_EQ(disk->serial, "S2");
    // The word usb becomes the number 7, the bus type Windows uses for it, while the second disk
    // gives its type as a number that is taken as it stands.
    EXPECT_EQ(disk->busType, 7u);
    EXPECT_EQ(disk->smart, SmartSupport::Packet);
    EXPECT_FALSE(disk->descriptor);
    const ManifestDisk* last = manifest.FindDisk(63);
    // 63 is accepted here and 64 is refused in the test below, which fixes the upper end of the
    // disk numbers.
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->busType, 17u);
    EXPECT_TRUE(last->hasDescriptorSerial);
    // The trailing space is part of the value because the quotes enclose it.
    EXPECT_EQ(last->descriptorSerial, "3132 ");
    // Asked for in lower case and written in lower case, yet stored in upper case: drive letters
    // don't depend on case.
    const ManifestVolume* volume = manifest.FindVolume(L'm');
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->letter, L'M');
    EXPECT_EQ(volume->offset, 1048576u);
    EXPECT_EQ(volume->length, 512u);
    EXPECT_EQ(volume->folder, "/tmp/with space");
}

TEST(DiskManifest, RefusesBadLinesNamingThem)
{
    // Several cases sit right at a limit. The offset 18446744073709551104 is 2^64 - 512, a whole
    // number of sectors, but adding the length of 1024 wraps past 64 bits; the longer number
    // doesn't fit 64 bits at all. The model has 41 characters and the serial number 21, one more
    // than the 40 and 20 that the ATA identify fields hold.
    const struct {
        const char* text;
        const wchar_t* fault;
    } cases[] = {
        {"partition 1\n", L"line 1: unknown record"},
        {"disk 64\n", L"number"},
        {"disk x\n", L"number"},
        {"disk 1\ndisk 1\n", L"line 2: disk 1 is listed twice"},
        {"volume M: disk=1 offset=0 length=512\n", L"not listed before"},
        {"disk 1\nvolume M: disk=1 offset=0\n", L"needs disk, offset and length"},
        {"disk 1\nvolume M: disk=1 offset=100 length=512\n", L"whole sectors"},
        {"disk 1\nvolume M: disk=1 offset=0 length=0\n", L"whole sectors"},
        {"disk 1\nvolume M: disk=1 offset=18446744073709551104 length=1024\n", L"whole sectors"},
        {"disk 1\nvolume M: disk=1 offset=99999999999999999999999 length=512\n", L"offset"},
        {"disk 1\nvolume MM: disk=1 offset=0 length=512\n", L"drive letter"},
        {"disk 1\nvolume 1: disk=1 offset=0 length=512\n", L"drive letter"},
        {"disk 1\nvolume M: disk=1 offset=0 length=512\nvolume m: disk=1 offset=512 length=512\n", L"listed twice"},
        {"disk 1\nvolume M: disk=1 offset=0 length=512 folder=relative\n", L"folder"},
        {"disk 1 model=\"unterminated\n", L"unterminated quote"},
        {"disk 1 model=\"12345678901234567890123456789012345678901\"\n", L"model"},
        {"disk 1 serial=123456789012345678901\n", L"serial"},
        {"disk 1 serial=\"A\tB\"\n", L"serial"},
        {"disk 1 smart=maybe\n", L"smart"},
        {"disk 1 bus=firewire\n", L"bus"},
        {"disk 1 colour=red\n", L"unknown disk key"},
        {"disk 1 model\n", L"key=value"},
    };
    for (const auto& c : cases) {
        DiskManifest manifest;
        // Puts a disk in beforehand, so the count at the end shows that a refused text neither
        // clears the old manifest nor adds to it.
        manifest.disks.push_back(ManifestDisk{});
        std::wstring error;
        EXPECT_FALSE(DiskManifest::Parse(c.text, manifest, error)) << c.text;
        EXPECT_NE(error.find(c.fault), std::wstring::npos) << c.text << " gave " << ToNarrow(error);
        EXPECT_EQ(manifest.disks.size(), 1u) << "a refused manifest leaves the old one: " << c.text;
    }
}

// ---- the fixture devices under Wine ----

// Run by the disk fixtures before the tests: makes Wine's running mount manager show the
// manifest's volume letters (it reads the prefix's links only when it starts).
ORVEL_TEST_CHILD(DefineFixtureDrives)
{
    const std::shared_ptr<const DiskManifest> manifest = RawDevice::Manifest();
    // There is no manifest to work from, so the child ends with 1, the same exit code as for a
    // failed definition; the reason goes to stderr.
    if (!manifest) {
        fprintf(stderr, "DefineFixtureDrives: no disk manifest (ORVEL_DISK_MANIFEST)\n");
        return 1;
    }
    std::wstring error;
    if (!DefineManifestDrives(*manifest, error)) {
        fprintf(stderr, "DefineFixtureDrives: %s\n", ToNarrow(error).c_str());
        return 1;
    }
    return 0;
}

// Run by the restore tests' fixture: drive letters linked to folders after Wine's mount manager
// started are unknown to it (it reads the prefix's links only when it starts), and a letter it
// doesn't know has no volume information, so a job drops it as "not an NTFS volume".
// ORVEL_DRIVE_FOLDERS lists them as "I=/unix/folder|E=/other/folder".
ORVEL_TEST_CHILD(DefineDriveFolders)
{
    char text[4096] = {};
    const DWORD length = GetEnvironmentVariableA("ORVEL_DRIVE_FOLDERS", text, sizeof(text));
    // Zero means the variable is absent or empty. When the buffer is too small the call returns
    // the size it needs, which is at least the buffer's size, and the text is then not usable.
    if (length == 0 || length >= sizeof(text)) {
        fprintf(stderr, "DefineDriveFolders: no ORVEL_DRIVE_FOLDERS\n");
        return 1;
    }
    DiskManifest manifest;
    std::string rest(text, length);
    while (!rest.empty()) {
        const size_t end = rest.find('|');
        const std::string item = rest.substr(0, end);
        // The last item needs its own branch: npos + 1 is 0, so the plain substr would give back
        // the whole rest and the loop would not end.
        rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
        // At least a letter, the equals sign and one character of folder. An empty item, as
        // between two bars, is refused as well, while a bar at the very end just ends the loop.
        if (item.size() < 3 || item[1] != '=') {
            fprintf(stderr, "DefineDriveFolders: bad item \"%s\"\n", item.c_str());
            return 1;
        }
        ManifestVolume volume;
        // The cast to unsigned char matters because toupper is undefined for negative values,
        // which a plain char above 127 can be.
        volume.letter = static_cast<wchar_t>(toupper(static_cast<unsigned char>(item[0])));
        // Letter and folder are all that is filled in. The volume belongs to no listed disk, so
        // this manifest serves for defining drives and not for reading devices.
        volume.folder = item.substr(2);
        manifest.volumes.push_back(volume);
    }
    std::wstring error;
    if (!DefineManifestDrives(manifest, error)) {
        fprintf(stderr, "DefineDriveFolders: %s\n", ToNarrow(error).c_str());
        return 1;
    }
    return 0;
}

std::shared_ptr<const DiskManifest> FixtureManifest()
{
    return RawDevice::Manifest();
}

// Windows path of a fixture image, next to the manifest.
std::wstring FixtureImage(const wchar_t* name)
{
    wchar_t manifest[MAX_PATH] = {};
    GetEnvironmentVariableW(kDiskManifestVariable, manifest, MAX_PATH);
    std::wstring folder(manifest);
    const size_t slash = folder.find_last_of(L"/\\");
    // Cuts behind the last separator of either kind, keeping the separator. Without one, npos + 1
    // is 0 and the result is a path relative to the current folder.
    return folder.substr(0, slash + 1) + L"images\\" + name;
}

// Base of the tests that open the fixture images as devices. Being outside Wine or without a
// manifest is a failure here and not a skip, so a run that lacks the fixtures can't look like a
// success.
class RawDeviceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RawDevice::RunningOnWine());
        manifest_ = FixtureManifest();
        ASSERT_NE(manifest_, nullptr) << "the disk fixtures' manifest (ORVEL_DISK_MANIFEST) is not loaded";
    }
    void TearDown() override
    {
        // The hook and the override belong to the whole process. They are undone here and not at
        // the end of a test, because a failed ASSERT leaves the test early and the next one would
        // inherit them.
        RawDevice::SetFaultHook({});
        RawDevice::OverrideWine(std::nullopt);
    }

    std::shared_ptr<const DiskManifest> manifest_;
};

// Opens a device, insists that the emulation answers for it, and returns its layout. The checks
// are EXPECT and not ASSERT because ASSERT returns without a value, which a function with a result
// can't do; after a failure the caller gets whatever layout there is and fails on its own checks.
DiskLayout LayoutOf(const wchar_t* device)
{
    RawDevice raw;
    DiskLayout layout;
    EXPECT_TRUE(raw.Open(device, GENERIC_READ)) << ToNarrow(device);
    EXPECT_TRUE(raw.Emulated()) << ToNarrow(device);
    EXPECT_TRUE(raw.QueryLayout(layout)) << ToNarrow(device) << " error " << GetLastError();
    return layout;
}

TEST_F(RawDeviceFixture, DiskReadsAreTheImageBytes)
{
    RawDevice disk;
    ASSERT_TRUE(disk.Open(L"\\\\.\\PhysicalDrive2", GENERIC_READ));
    std::string read(8192, '\0');
    DWORD got = 0;
    ASSERT_TRUE(disk.Read(&read[0], 8192, got));
    ASSERT_EQ(got, 8192u);
    const std::string image = ReadFileBytes(FixtureImage(L"mbr.img")).substr(0, 8192);
    EXPECT_EQ(read, image);
    // 1048576 is sector 2048, the start of the first partition. An NTFS boot sector carries its
    // name in bytes 3 to 10, so finding it proves that the seek counts from the start of the disk.
    ASSERT_TRUE(disk.Seek(1048576));
    ASSERT_TRUE(disk.Read(&read[0], 512, got));
    EXPECT_EQ(read.substr(3, 8), "NTFS    ");
}

TEST_F(RawDeviceFixture, GeometryAndPartitionOfWholeDisks)
{
    const struct {
        const wchar_t* device;
        uint64_t size;
        DWORD style;
    } cases[] = {
        {L"\\\\.\\PhysicalDrive2", 64u << 20, PARTITION_STYLE_MBR},
        {L"\\\\.\\PhysicalDrive3", 48u << 20, PARTITION_STYLE_GPT},
        {L"\\\\.\\PhysicalDrive4", 32u << 20, PARTITION_STYLE_MBR},
    };
    for (const auto& c : cases) {
        RawDevice disk;
        ASSERT_TRUE(disk.Open(c.device, GENERIC_READ)) << ToNarrow(c.device);
        DISK_GEOMETRY geometry = {};
        DWORD returned = 0;
        ASSERT_TRUE(disk.Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), returned));
        EXPECT_EQ(returned, sizeof(geometry));
        EXPECT_TRUE(SameGeometry(geometry, GeometryForSize(c.size))) << ToNarrow(c.device);
        EXPECT_EQ(geometry.BytesPerSector, 512u);
        // Cylinders of 255 * 63 = 16065 sectors, rounded down: 64 MiB is 131072 sectors and gives
        // 8. The remainder is lost in the geometry, so the exact size has to come from the length
        // query below.
        EXPECT_EQ(static_cast<uint64_t>(geometry.Cylinders.QuadPart), c.size / 512 / (255 * 63));
        PARTITION_INFORMATION_EX partition = {};
        ASSERT_TRUE(disk.Control(IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition, sizeof(partition),
                                 returned));
        EXPECT_EQ(static_cast<DWORD>(partition.PartitionStyle), c.style);
        // Number 0 stands for the whole disk, and the length is then the disk's own.
        EXPECT_EQ(partition.PartitionNumber, 0u);
        EXPECT_EQ(static_cast<uint64_t>(partition.PartitionLength.QuadPart), c.size);
        GET_LENGTH_INFORMATION length = {};
        ASSERT_TRUE(disk.Control(IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length), returned));
        EXPECT_EQ(static_cast<uint64_t>(length.Length.QuadPart), c.size);
        // A disk has no extents of its own.
        VOLUME_DISK_EXTENTS extents = {};
        EXPECT_FALSE(disk.Control(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents, sizeof(extents), returned));
    }
}

TEST_F(RawDeviceFixture, LayoutsOfTheFixtureImagesAsSfdiskMadeThem)
{
    const DiskLayout mbr = LayoutOf(L"\\\\.\\PhysicalDrive2");
    EXPECT_EQ(mbr.PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_MBR));
    EXPECT_EQ(mbr.Mbr.Signature, 0x4f52564du);
    ASSERT_EQ(mbr.entries.size(), 4u);
    EXPECT_EQ(mbr.entries[0].StartingOffset.QuadPart, 2048 * 512);
    EXPECT_EQ(mbr.entries[0].PartitionLength.QuadPart, 49152 * 512);
    EXPECT_TRUE(mbr.entries[0].Mbr.BootIndicator);
    EXPECT_EQ(mbr.entries[1].Mbr.PartitionType, 0x0E);
    EXPECT_EQ(mbr.entries[1].PartitionNumber, 2u);

    const DiskLayout gpt = LayoutOf(L"\\\\.\\PhysicalDrive3");
    EXPECT_EQ(gpt.PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_GPT));
    const GUID diskId = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
    EXPECT_TRUE(IsEqualGUID(gpt.Gpt.DiskId, diskId));
    // The usable area starts at sector 34, behind the MBR, the header and 32 sectors of entries.
    EXPECT_EQ(gpt.Gpt.StartingUsableOffset.QuadPart, 34 * 512);
    ASSERT_EQ(gpt.entries.size(), 1u);
    EXPECT_EQ(gpt.entries[0].StartingOffset.QuadPart, 2048 * 512);
    EXPECT_EQ(gpt.entries[0].PartitionLength.QuadPart, 40960 * 512);
    EXPECT_EQ(EntryName(gpt.entries[0]), L"Orvel data");
    EXPECT_TRUE(IsEqualGUID(gpt.entries[0].Gpt.PartitionType, kBasicData));

    // More than four partitions come whole: four entries per table, numbered as Windows does.
    const DiskLayout logical = LayoutOf(L"\\\\.\\PhysicalDrive6");
    ASSERT_EQ(logical.entries.size(), 16u);
    // Three primary partitions come first, then the container without a number. In each later
    // group of four, the first entry is the logical partition and takes the next number, 4, 5 and
    // 6.
    const DWORD numbers[16] = {1, 2, 3, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0};
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(logical.entries[i].PartitionNumber, numbers[i]) << i;
    EXPECT_EQ(logical.entries[8].StartingOffset.QuadPart, 38912 * 512);

    // A damaged primary GPT is read from its backup; with both damaged the disk is corrupt.
    const DiskLayout backup = LayoutOf(L"\\\\.\\PhysicalDrive7");
    EXPECT_EQ(backup.PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_GPT));
    EXPECT_EQ(backup.entries.size(), 1u);
    RawDevice broken;
    // Opening succeeds, because the damage lies in the table and not in the device; it shows when
    // the layout is asked for.
    ASSERT_TRUE(broken.Open(L"\\\\.\\PhysicalDrive8", GENERIC_READ));
    DiskLayout none;
    EXPECT_FALSE(broken.QueryLayout(none));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_CORRUPT));
}

TEST_F(RawDeviceFixture, LayoutBufferTooSmallAsksForMore)
{
    RawDevice disk;
    ASSERT_TRUE(disk.Open(L"\\\\.\\PhysicalDrive6", GENERIC_READ));
    // Room for four entries, while the disk has sixteen. The caller is expected to enlarge the
    // buffer and ask again, so the error has to be the one that says so.
    std::vector<unsigned char> four(48 + 4 * sizeof(PARTITION_INFORMATION_EX));
    DWORD returned = 0;
    EXPECT_FALSE(disk.Control(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, four.data(), static_cast<DWORD>(four.size()),
                              returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(RawDeviceFixture, VolumesAreTheirPartitionsOfTheDiskImage)
{
    // Driven by the manifest itself, so a volume added to the fixtures is checked without a change
    // here.
    for (const ManifestVolume& volume : manifest_->volumes) {
        const std::wstring name = std::wstring(1, volume.letter) + L":";
        RawDevice device;
        ASSERT_TRUE(device.Open(name, GENERIC_READ)) << ToNarrow(name);
        EXPECT_EQ(device.Path(), L"\\\\.\\" + name);
        EXPECT_TRUE(device.Emulated());
        DWORD returned = 0;
        VOLUME_DISK_EXTENTS extents = {};
        ASSERT_TRUE(device.Control(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents, sizeof(extents), returned));
        EXPECT_EQ(extents.NumberOfDiskExtents, 1u);
        EXPECT_EQ(extents.Extents[0].DiskNumber, static_cast<DWORD>(volume.disk)) << ToNarrow(name);
        EXPECT_EQ(static_cast<uint64_t>(extents.Extents[0].StartingOffset.QuadPart), volume.offset);
        EXPECT_EQ(static_cast<uint64_t>(extents.Extents[0].ExtentLength.QuadPart), volume.length);
        PARTITION_INFORMATION_EX partition = {};
        ASSERT_TRUE(device.Control(IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition, sizeof(partition),
                                   returned))
            << ToNarrow(name);
        EXPECT_EQ(static_cast<uint64_t>(partition.StartingOffset.QuadPart), volume.offset);
        // A volume is a partition of its disk and must have a number, unlike the whole disk, which
        // reports 0.
        EXPECT_NE(partition.PartitionNumber, 0u);
        // The layout and geometry read through a volume are its disk's.
        DiskLayout layout;
        ASSERT_TRUE(device.QueryLayout(layout));
        EXPECT_TRUE(SameLayout(layout, LayoutOf((L"\\\\.\\PhysicalDrive" + std::to_wstring(volume.disk)).c_str())));
    }
    // Sector 0 of a volume is its boot sector, not the disk's.
    const struct {
        // The file system's name lies at byte 3 of an NTFS boot sector and at byte 54 of a FAT16
        // one. The trailing spaces are part of the fields.
        const wchar_t* name;
        size_t at;
        const char* text;
    } boot[] = {{L"M:", 3, "NTFS    "}, {L"N:", 54, "FAT16   "}, {L"O:", 3, "NTFS    "}, {L"Q:", 3, "NTFS    "}};
    for (const auto& b : boot) {
        RawDevice device;
        ASSERT_TRUE(device.Open(b.name, GENERIC_READ));
        std::string sector(512, '\0');
        DWORD got = 0;
        ASSERT_TRUE(device.Read(&sector[0], 512, got));
        EXPECT_EQ(sector.substr(b.at, strlen(b.text)), b.text) << ToNarrow(b.name);
    }
}

TEST_F(RawDeviceFixture, VolumeGuidPathOpensTheSameVolume)
{
    wchar_t guid[MAX_PATH] = {};
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(L"O:\\", guid, MAX_PATH)) << "O: is not known to Wine";
    std::wstring name(guid);
    // The system returns the name with a backslash at the end, which would mean the root folder of
    // the volume. Without it the name means the volume as a device.
    name.pop_back();
    RawDevice device;
    ASSERT_TRUE(device.Open(name, GENERIC_READ));
    EXPECT_TRUE(device.Emulated());
    DWORD returned = 0;
    VOLUME_DISK_EXTENTS extents = {};
    ASSERT_TRUE(device.Control(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents, sizeof(extents), returned));
    EXPECT_EQ(extents.Extents[0].DiskNumber, 3u);
}

TEST_F(RawDeviceFixture, VolumeWritesStayInsideTheVolume)
{
    const ManifestVolume* r = manifest_->FindVolume(L'R');
    ASSERT_NE(r, nullptr);
    RawDevice volume;
    ASSERT_TRUE(volume.Open(L"R:", GENERIC_READ | GENERIC_WRITE));
    // The last sector of the volume, where a write one sector too long would spill into whatever
    // follows on the disk.
    const uint64_t last = r->length - 512;
    // The old content is kept and written back further down, so the image is left as it was found
    // for the tests that share it.
    std::string saved(512, '\0'), marker(512, 'R');
    DWORD got = 0;
    ASSERT_TRUE(volume.Seek(last));
    ASSERT_TRUE(volume.Read(&saved[0], 512, got));
    ASSERT_TRUE(volume.Seek(last));
    ASSERT_TRUE(volume.Write(marker.data(), 512, got));
    EXPECT_EQ(got, 512u);

    // The disk shows the sector at the volume's offset.
    RawDevice disk;
    ASSERT_TRUE(disk.Open(L"\\\\.\\PhysicalDrive6", GENERIC_READ));
    std::string seen(512, '\0');
    // A position on the volume becomes one on the disk by adding the volume's start.
    ASSERT_TRUE(disk.Seek(r->offset + last));
    ASSERT_TRUE(disk.Read(&seen[0], 512, got));
    EXPECT_EQ(seen, marker);

    // Past the end: reads stop, writes are refused whole.
    std::string beyond(1024, '\0');
    ASSERT_TRUE(volume.Seek(last));
    // Two sectors asked for with one left: the read succeeds and reports 512. From the very end it
    // succeeds with 0, so a caller has to look at the count and not just at the result.
    ASSERT_TRUE(volume.Read(&beyond[0], 1024, got));
    EXPECT_EQ(got, 512u);
    ASSERT_TRUE(volume.Seek(last));
    // A write is not shortened as a read is. Even the first sector, which would have fitted, isn't
    // written, so a caller needn't handle half-done writes at the end.
    EXPECT_FALSE(volume.Write(beyond.data(), 1024, got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SECTOR_NOT_FOUND));
    ASSERT_TRUE(volume.Seek(r->length));
    ASSERT_TRUE(volume.Read(&beyond[0], 512, got));
    EXPECT_EQ(got, 0u);

    ASSERT_TRUE(volume.Seek(last));
    ASSERT_TRUE(volume.Write(saved.data(), 512, got));

    // A disk image doesn't grow either.
    RawDevice whole;
    ASSERT_TRUE(whole.Open(L"\\\\.\\PhysicalDrive6", GENERIC_READ | GENERIC_WRITE));
    // Moving to the end of the image is allowed; the write there is what fails.
    ASSERT_TRUE(whole.Seek(64u << 20));
    EXPECT_FALSE(whole.Write(marker.data(), 512, got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SECTOR_NOT_FOUND));
}

TEST_F(RawDeviceFixture, AccessAsOpened)
{
    RawDevice queryOnly;
    // Access 0 is enough for questions about the disk, such as geometry and layout, but not for
    // reading its sectors.
    ASSERT_TRUE(queryOnly.Open(L"\\\\.\\PhysicalDrive2", 0));
    DISK_GEOMETRY geometry = {};
    DWORD returned = 0;
    EXPECT_TRUE(queryOnly.Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), returned));
    DiskLayout layout;
    EXPECT_TRUE(queryOnly.QueryLayout(layout));
    char sector[512];
    DWORD got = 0;
    EXPECT_FALSE(queryOnly.Read(sector, 512, got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    RawDevice readOnly;
    ASSERT_TRUE(readOnly.Open(L"M:", GENERIC_READ));
    EXPECT_FALSE(readOnly.Write(sector, 512, got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(RawDeviceFixture, OnlyManifestDevicesUnderWineAreAnswered)
{
    // Not in the manifest: the system's own answers.
    RawDevice wine0;
    // Wine may or may not offer a drive 0 of its own, so both outcomes are accepted. What counts
    // is that the emulation doesn't claim it.
    if (wine0.Open(L"\\\\.\\PhysicalDrive0", GENERIC_READ)) {
        EXPECT_FALSE(wine0.Emulated());
    }
    RawDevice absent;
    EXPECT_FALSE(absent.Open(L"\\\\.\\PhysicalDrive1", GENERIC_READ));

    // As on Windows: Wine itself can't tell an image's geometry.
    RawDevice::OverrideWine(false);
    RawDevice plain;
    ASSERT_TRUE(plain.Open(L"\\\\.\\PhysicalDrive2", GENERIC_READ));
    EXPECT_FALSE(plain.Emulated());
    DISK_GEOMETRY geometry = {};
    DWORD returned = 0;
    EXPECT_FALSE(plain.Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), returned));
}

TEST_F(RawDeviceFixture, InjectedFailures)
{
    // Collects the names the hook is called with, to show that it gets the full device path
    // although the disk is opened by its short name.
    std::vector<std::wstring> seen;
    RawDevice::SetFaultHook([&seen](RawOperation operation, const std::wstring& device,
                                    DWORD code) -> std::optional<RawFault> {
        seen.push_back(device);
        // No fault for other devices: an empty result lets the operation go ahead as usual.
        if (device != L"\\\\.\\PhysicalDrive2")
            return std::nullopt;
        switch (operation) {
        case RawOperation::Read:
            // Error 0 with a count means success cut short after that many bytes; an error code
            // makes the operation fail with it.
            return RawFault{0, 100};
        case RawOperation::Write:
            return RawFault{ERROR_WRITE_PROTECT, 0};
        case RawOperation::Control:
            // QueryLayout asks for the layout with this control code, so a fault here reaches it
            // too, although the hook knows nothing of layouts.
            if (code == IOCTL_DISK_GET_DRIVE_LAYOUT_EX)
                return RawFault{ERROR_IO_DEVICE, 0};
            if (code == IOCTL_DISK_GET_DRIVE_GEOMETRY)
                return RawFault{0, 10};
            return std::nullopt;
        default:
            return std::nullopt;
        }
    });
    RawDevice disk;
    ASSERT_TRUE(disk.Open(L"PhysicalDrive2", GENERIC_READ | GENERIC_WRITE));
    char buffer[512];
    // A known filling, so that bytes behind the short count can be seen to be untouched.
    memset(buffer, 'x', sizeof(buffer));
    DWORD got = 0;
    ASSERT_TRUE(disk.Read(buffer, 512, got));
    // The full sector was asked for and the call still succeeds, as a short read from a device
    // would.
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(buffer[100], 'x') << "bytes beyond a short read are not delivered";
    EXPECT_FALSE(disk.Write(buffer, 512, got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
    DiskLayout layout;
    EXPECT_FALSE(disk.QueryLayout(layout));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
    unsigned char geometry[sizeof(DISK_GEOMETRY)];
    memset(geometry, 0xEE, sizeof(geometry));
    DWORD returned = 0;
    ASSERT_TRUE(disk.Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, geometry, sizeof(geometry), returned));
    // A shortened control answer follows the same rule as a read: 10 bytes are delivered and byte
    // 10 still holds the filling.
    EXPECT_EQ(returned, 10u);
    EXPECT_EQ(geometry[10], 0xEE);
    EXPECT_EQ(seen.front(), L"\\\\.\\PhysicalDrive2");

    // Replaces the first hook altogether, so the faults for drive 2 no longer apply. This one
    // looks at no device name and refuses each open.
    RawDevice::SetFaultHook([](RawOperation operation, const std::wstring&, DWORD) -> std::optional<RawFault> {
        if (operation == RawOperation::Open)
            return RawFault{ERROR_SHARING_VIOLATION, 0};
        return std::nullopt;
    });
    RawDevice refused;
    EXPECT_FALSE(refused.Open(L"\\\\.\\PhysicalDrive3", GENERIC_READ));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // A refused open must leave the object closed, so that later calls don't use a handle it never
    // got.
    EXPECT_FALSE(refused.IsOpen());
}

TEST_F(RawDeviceFixture, TransfersAreWholeSectorsOfTheDisksOwnSize)
{
    // Offset and length must both be multiples of the disk's own sector size. On the 4096-byte
    // disk, 512 is too short, and 17408 is 34 sectors of 512 but four and a quarter of 4096.
    // Offset 512 would be fine on drive 2 and is refused on drive 11.
    const struct {
        const wchar_t* device;
        DWORD sector;
        uint64_t offset;
        DWORD length;
        bool ok;
    } cases[] = {
        {L"\\\\.\\PhysicalDrive2", 512, 0, 512, true},
        {L"\\\\.\\PhysicalDrive2", 512, 0, 100, false},
        {L"\\\\.\\PhysicalDrive2", 512, 256, 512, false},
        {L"\\\\.\\PhysicalDrive11", 4096, 0, 4096, true},
        {L"\\\\.\\PhysicalDrive11", 4096, 4096, 8192, true},
        {L"\\\\.\\PhysicalDrive11", 4096, 0, 512, false},
        {L"\\\\.\\PhysicalDrive11", 4096, 0, 17408, false},
        {L"\\\\.\\PhysicalDrive11", 4096, 512, 4096, false},
    };
    for (const auto& c : cases) {
        RawDevice disk;
        ASSERT_TRUE(disk.Open(c.device, GENERIC_READ | GENERIC_WRITE)) << ToNarrow(c.device);
        DISK_GEOMETRY geometry = {};
        DWORD returned = 0;
        ASSERT_TRUE(disk.Control(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), returned));
        EXPECT_EQ(geometry.BytesPerSector, c.sector) << ToNarrow(c.device);
        std::string buffer(c.length, '\0');
        DWORD got = 0;
        // Even a position inside a sector can be set; the check is made when data is transferred.
        ASSERT_TRUE(disk.Seek(c.offset));
        // Cleared so that the error read below can't be left over from an earlier call.
        SetLastError(0);
        EXPECT_EQ(disk.Read(&buffer[0], c.length, got), c.ok) << ToNarrow(c.device) << " " << c.offset << "+" << c.length;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(got, 0u);
            // A refused write changes nothing either.
            ASSERT_TRUE(disk.Seek(c.offset));
            // Writing is tried just in the cases that must be refused, so the images keep their
            // content.
            EXPECT_FALSE(disk.Write(buffer.data(), c.length, got));
        }
    }
}

TEST(DiskManifest, SectorSizes)
{
    // 512 is taken when nothing is said, and 2048 and 4096 are accepted. 4000 is no power of two,
    // 256 is too small and 8192 too large. A volume is measured by its disk's sector size: 1048576
    // and 8192 are multiples of 2048, while an offset or a length of 512 doesn't fit a disk of
    // 4096-byte sectors.
    const struct {
        const char* text;
        bool ok;
        uint32_t sector; // of disk 1, when taken
    } cases[] = {
        {"disk 1\n", true, 512},
        {"disk 1 sector=4096\n", true, 4096},
        {"disk 1 sector=2048\nvolume M: disk=1 offset=1048576 length=8192\n", true, 2048},
        {"disk 1 sector=4000\n", false, 0},
        {"disk 1 sector=256\n", false, 0},
        {"disk 1 sector=8192\n", false, 0},
        {"disk 1 sector=4096\nvolume M: disk=1 offset=512 length=4096\n", false, 0},
        {"disk 1 sector=4096\nvolume M: disk=1 offset=4096 length=512\n", false, 0},
    };
    for (const auto& c : cases) {
        DiskManifest manifest;
        std::wstring error;
        EXPECT_EQ(DiskManifest::Parse(c.text, manifest, error), c.ok) << c.text << ToNarrow(error);
        // A refused text fills in no disk, so there is nothing further to look at in those cases.
        if (c.ok) {
            ASSERT_NE(manifest.FindDisk(1), nullptr);
            EXPECT_EQ(manifest.FindDisk(1)->sectorSize, c.sector) << c.text;
        }
    }
}

} // namespace
