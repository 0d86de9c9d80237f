/*
 * Runs XGPTMBR and the free restore functions against image files reached through device paths and
 * drive letters. A typical test reads a record into DeviceCopy or SavedCopy, flips chosen bytes,
 * then prints, compares or writes, and checks the outcome in the image file itself rather than
 * through the class. Writes take their bytes from DeviceCopy, so a saved record has to be copied
 * there first. The write tests also depend on global state: the drive cache, the environment
 * folders, the user's repositories, the current connection and the fault hook. Code that changes
 * any of these must put it back before the next case or test runs.
 */
#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XGPTMBR.h"
#include "Class/XRep.h"
#include "Class/XUser.h"
#include "Platform/DiskManifest.h"
#include "Platform/RawDevice.h"
#include "Class/FileHash.h"
#include "Base/TextConvert.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Boot records of the disk fixtures (tools/disk-fixtures.sh): reading and printing the read-only
// disks 2 (MBR: M: NTFS, N: FAT) and 3 (GPT), comparing halves, and writing to the scratch disks 9
// (MBR, S:) and 10 (GPT, U: holding a local repository), which every writing test first resets
// from their pristine copies. Every refused write leaves the whole image unchanged (its MD5).
namespace {

std::wstring FixtureFolder()
{
    wchar_t manifest[MAX_PATH] = {};
    GetEnvironmentVariableW(kDiskManifestVariable, manifest, MAX_PATH);
    std::wstring folder = manifest;
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::wstring ImagePath(const std::wstring& name)
{
    return FixtureFolder() + L"images\\" + name;
}

// Returns the raw digest bytes, not hex text, so the result suits comparison but not printing. The
// length is narrowed to 32 bits, so only inputs below 4 GiB are hashed whole.
std::string Md5Of(const std::string& bytes)
{
    Hashing::Md5Digest digest = {};
    Hashing::HashMem(digest, static_cast<uint32_t>(bytes.size()), bytes.data());
    return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

std::string ImageMd5(const std::wstring& name)
{
    return Md5Of(ReadFileBytes(ImagePath(name)));
}

// Gives the grouping the printed records use: the bytes 4D 56 52 4F become "4D56 - 524F". The
// caller must keep from + count within the string, because the index is not checked.
std::string Hex(const std::string& bytes, size_t from, size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i != 0 && i % 2 == 0)
            text += " - ";
        // Without the unsigned cast a byte of 80 or above could be negative where char is signed,
        // and the shift would give a negative index into digits.
        const unsigned char b = static_cast<unsigned char>(bytes[from + i]);
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Byte position of the volume inside its disk image. An unknown letter gives 0, which is the start
// of the disk and not an error mark. The manifest must be loaded, which the fixture's SetUp
// asserts.
uint64_t VolumeOffset(wchar_t letter)
{
    const ManifestVolume* volume = RawDevice::Manifest()->FindVolume(letter);
    return volume != nullptr ? volume->offset : 0;
}

// Stores the value lowest byte first, as boot records do: 49152 is C000 in hex and becomes 00 C0
// 00 00.
void Put32(uint8_t* b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Matches a part of a line, so callers can leave out varying text such as paths. An empty list
// never matches.
bool Contains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Common ground for the tests: a loaded manifest, a scratch folder named after the running test,
// and a fault hook that is removed afterwards.
class BootRecordFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // manifest without checking for null.
        ASSERT_NE(RawDevice::Manifest(), nullptr) << "the disk fixtures' manifest is not loaded";
        scratch_ = MakeScratchDir(L"Boot-" + ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    // The hook is set by a static call and would outlive the test, so it is cleared here even when
    // a failed ASSERT ends the test early.
    void TearDown() override { RawDevice::SetFaultHook({}); }

    std::wstring scratch_;
};

// ---- reading and printing ----

TEST_F(BootRecordFixture, GoldenTexts)
{
    const std::string mbr = ReadFileBytes(ImagePath(L"mbr.img"));
    const std::string gpt = ReadFileBytes(ImagePath(L"gpt.img"));
    ASSERT_FALSE(mbr.empty());
    ASSERT_FALSE(gpt.empty());
    const size_t m = static_cast<size_t>(VolumeOffset(L'M'));
    // Fixed values are spelled out, while checksums and serials are taken from the image at run
    // time. The GPT header begins at byte 512, with its own CRC at offset 16 and the CRC of the
    // partition array at 88. A volume's serial is at offset 72 of its boot record.
    const struct {
        std::wstring name;
        char kind; // M, G or V
        std::wstring text;
    } cases[] = {
        {L"\\\\.\\PhysicalDrive2", 'M', L"MBR:  \\\\.\\PhysicalDrive2\n\nDisk Signature: 4D56 - 524F\nMBR Signature: 55AA\n"},
        {L"PhysicalDrive3", 'G',
         L"GPT:  PhysicalDrive3\n\nEFI Signature: 4546 - 4920 - 5041 - 5254\nEFI Revision: 0000 - 0100\n"
         L"Disk GUID: 3C2D - 1E0F - 5A4B - 7869\nHeader CRC: " +
             ToWide(Hex(gpt, 512 + 16, 4)) + L"\nPartition Array CRC: " + ToWide(Hex(gpt, 512 + 88, 4)) + L"\n"},
        {L"M:", 'V', L"VBR:  M:\n\nFile System: NTFS    \nVolume Serial: " + ToWide(Hex(mbr, m + 72, 8)) + L"\n"},
        {L"N:", 'V', L"VBR:  N:\n\nFile System: mkfs.fat\nVolume Serial: " +
                        ToWide(Hex(mbr, static_cast<size_t>(VolumeOffset(L'N')) + 72, 8)) + L"\n"},
        // Disk 11 has 4,096-byte sectors: the record is read inside whole sectors.
        {L"\\\\.\\PhysicalDrive11", 'M', L"MBR:  \\\\.\\PhysicalDrive11\n\nDisk Signature: 344B - 5344\nMBR Signature: 55AA\n"},
        // A device that can't be opened leaves zeros, never an earlier read's bytes.
        {L"\\\\.\\PhysicalDrive40", 'M', L"MBR:  \\\\.\\PhysicalDrive40\n\nDisk Signature: 0000 - 0000\nMBR Signature: 0000\n"},
        {L"Y:", 'V', L"VBR:  Y:\n\nFile System:         \nVolume Serial: 0000 - 0000 - 0000 - 0000\n"},
    };
    XGPTMBR boot; // one object for all: each read must replace what the one before left
    for (const auto& c : cases) {
        if (c.kind == 'V') {
            boot.ReadVBR(c.name);
            EXPECT_EQ(boot.PrintVBR(), c.text) << ToNarrow(c.name);
        } else {
            // One ReadMBR call serves both kinds, as PrintGPT shows the header which that same
            // read brought in.
            boot.ReadMBR(c.name);
            EXPECT_EQ(c.kind == 'M' ? boot.PrintMBR() : boot.PrintGPT(), c.text) << ToNarrow(c.name);
        }
    }
}

TEST_F(BootRecordFixture, ReadsLogTheDevicePathBeforeOpening)
{
    LogCapture capture(scratch_ + L"\\read.log");
    XGPTMBR boot;
    boot.ReadMBR(L"PhysicalDrive40");
    boot.ReadVBR(L"\\\\.\\M:");
    boot.ReadFMBR(L"\\\\.\\PhysicalDrive2");
    const std::vector<std::string> expected = {"Reading MBR at \\\\.\\PhysicalDrive40", "Reading VBR at \\\\.\\M:",
                                               "Reading FMBR at \\\\.\\PhysicalDrive2"};
    EXPECT_EQ(capture.Messages(), expected);
    // The later ReadVBR replaces the kind that ReadMBR left in the device half. ReadFMBR fills the
    // saved half, even when its source is a device.
    EXPECT_EQ(boot.DeviceCopy.Holds, BootRecordKind::Vbr);
    EXPECT_EQ(boot.SavedCopy.Holds, BootRecordKind::Mbr);
}

TEST_F(BootRecordFixture, ZeroOemBytesPrintAsBlanks)
{
    XGPTMBR boot;
    // No read takes place here, so the record pointer is aimed by hand at the object's own buffer
    // before printing.
    boot.DeviceCopy.Vbr = boot.DeviceCopy.Buffer;
    // The name field is the 8 bytes from offset 3. The length is given because a string copy would
    // stop at the first zero. Each zero must print as one blank, giving FAT, two blanks, X, two
    // blanks.
    memcpy(boot.DeviceCopy.Buffer + 3, "FAT\0\0X\0\0", 8);
    const std::wstring text = boot.PrintVBR();
    EXPECT_NE(text.find(L"File System: FAT  X  \n"), std::wstring::npos) << ToNarrow(text);
}

// ---- comparison ----

TEST_F(BootRecordFixture, CompareMbrRanges)
{
    // The table starts at byte 446 with 16 bytes for each entry, so 446 + 32 is the first byte of
    // entry 2 and clears just that flag. Byte 441 is in the disk signature (440 to 443) and 511 in
    // the boot signature. Bytes 444 and 445 lie between signature and table and affect no flag.
    const struct {
        size_t byte; // changed in the saved half; 0xFFFF changes nothing
        std::vector<bool> flags; // boot code, disk signature, boot signature, entries 0-3
    } cases[] = {
        {0, {false, true, true, true, true, true, true}},
        {441, {true, false, true, true, true, true, true}},
        {446 + 32, {true, true, true, true, true, false, true}},
        {444, {true, true, true, true, true, true, true}},
        {445, {true, true, true, true, true, true, true}},
        {511, {true, true, false, true, true, true, true}},
        {0xFFFF, {true, true, true, true, true, true, true}},
    };
    XGPTMBR boot;
    boot.ReadMBR(L"\\\\.\\PhysicalDrive2");
    for (const auto& c : cases) {
        // Copying the device half again undoes the change of the previous round, so each case
        // differs in at most one byte.
        boot.SavedCopy = boot.DeviceCopy;
        // XOR with a nonzero value changes the byte whatever it held. Storing a constant could
        // happen to match it and leave the halves equal.
        if (c.byte != 0xFFFF)
            boot.SavedCopy.Buffer[c.byte] ^= 0x5A;
        boot.CompareMBR();
        const std::vector<bool> flags = {boot.SameBootCode,     boot.SameDiskSignature, boot.SameBootSignature,
                                         boot.SamePartition[0], boot.SamePartition[1], boot.SamePartition[2],
                                         boot.SamePartition[3]};
        EXPECT_EQ(flags, c.flags) << "byte " << c.byte;
    }
}

TEST_F(BootRecordFixture, CompareVbrRanges)
{
    // Bytes 72 and 79 are the two ends of the 8-byte serial, so both edges of that range are
    // tested. Byte 4607 ends the ninth 512-byte sector and shows that the comparison reaches
    // beyond the first one.
    const struct {
        size_t byte;
        std::vector<bool> flags; // head, parameters, serial, tail
    } cases[] = {
        {72, {true, true, false, true}},  {79, {true, true, false, true}},   {40, {true, false, true, true}},
        {4607, {true, true, true, false}}, {3, {false, true, true, true}}, {0xFFFF, {true, true, true, true}},
    };
    XGPTMBR boot;
    boot.ReadVBR(L"M:");
    for (const auto& c : cases) {
        boot.SavedCopy = boot.DeviceCopy;
        if (c.byte != 0xFFFF)
            boot.SavedCopy.Buffer[c.byte] ^= 0x5A;
        boot.CompareVBR();
        const std::vector<bool> flags = {boot.SameVbrHead, boot.SameVbrParameters, boot.SameVbrSerial,
                                         boot.SameVbrTail};
        EXPECT_EQ(flags, c.flags) << "byte " << c.byte;
    }
}

// ---- writing ----

class BootRecordWriteFixture : public BootRecordFixture {
protected:
    // The order matters: the base checks the manifest, the images are reset, and only then are the
    // volumes scanned, so the cache is built from the fresh disks and not from what an earlier
    // test wrote.
    void SetUp() override
    {
        BootRecordFixture::SetUp();
        // The 4,096-byte-sector disk is reset too, as one test writes to it. The FALSE argument
        // lets CopyFileW replace the existing image.
        for (const wchar_t* image : {L"scratch-mbr.img", L"scratch-gpt.img", L"sector4k.img"})
            ASSERT_TRUE(CopyFileW(ImagePath(std::wstring(L"pristine\\") + image).c_str(), ImagePath(image).c_str(),
                                  FALSE))
                << ToNarrow(image);
        std::vector<std::wstring> roots;
        // A write is refused when the cache doesn't know the target disk, so the scan has to come
        // before any write.
        g_Cache.ScanVolumes(roots);
        saved_ = {g_Environment.systemRoot, g_Environment.workingFolder, g_Environment.tempFolder};
    }
    // Restores the global folders even after a failed ASSERT; otherwise a later test could be
    // refused because of a system folder set here.
    void TearDown() override
    {
        g_Environment.systemRoot = saved_[0];
        g_Environment.workingFolder = saved_[1];
        g_Environment.tempFolder = saved_[2];
        BootRecordFixture::TearDown();
    }

    // A file in the scratch folder holding `bytes`.
    std::wstring ImageFile(const std::wstring& name, const std::string& bytes)
    {
        // EXPECT is used because GoogleTest's ASSERT macros can't be used in a function that
        // returns a value. The path is returned even when the write fails.
        const std::wstring path = scratch_ + L"\\" + name;
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    // System, working and temporary folder, in that order. TearDown and the refusal loop index it
    // by position, so a change of order must be made in all three places.
    std::vector<std::wstring> saved_;
};

TEST_F(BootRecordWriteFixture, WriteMbrChangesOnlyTheFirstSector)
{
    const std::string before = ReadFileBytes(ImagePath(L"scratch-mbr.img"));
    const std::string otherGpt = ReadFileBytes(ImagePath(L"scratch-gpt.img"));
    // The saved image: this disk's MBR with other boot code, and another disk's GPT behind it.
    std::string image = before.substr(0, 512) + otherGpt.substr(512, kMbrImageSize - 512);
    // Both changed bytes lie below 440, in the boot code, so the comparison further down must
    // report different boot code but the same disk signature.
    image[0] = '\x33';
    image[100] = '\x44';
    XGPTMBR boot;
    boot.ReadMBR(L"\\\\.\\PhysicalDrive9");
    boot.ReadFMBR(ImageFile(L"MBR.Orvel.Bak", image));
    ASSERT_EQ(boot.SavedCopy.Holds, BootRecordKind::Mbr);
    boot.CompareMBR();
    EXPECT_FALSE(boot.SameBootCode);
    EXPECT_TRUE(boot.SameDiskSignature);
    // WriteMBR writes the device half, so without this copy the disk would just get its own old
    // record back.
    boot.DeviceCopy = boot.SavedCopy;
    ASSERT_TRUE(boot.WriteMBR(L"PhysicalDrive9"));
    const std::string after = ReadFileBytes(ImagePath(L"scratch-mbr.img"));
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, 512), image.substr(0, 512));
    // The saved image carries a foreign GPT from byte 512 on. An equal digest for the rest of the
    // disk shows that none of it was written.
    EXPECT_EQ(Md5Of(after.substr(512)), Md5Of(before.substr(512)));
}

TEST_F(BootRecordWriteFixture, WriteMbrOnFourKilobyteSectors)
{
    const std::string before = ReadFileBytes(ImagePath(L"sector4k.img"));
    XGPTMBR boot;
    boot.ReadMBR(L"PhysicalDrive11");
    ASSERT_EQ(boot.DeviceCopy.Holds, BootRecordKind::Mbr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot.DeviceCopy.Buffer), kMbrImageSize),
              before.substr(0, kMbrImageSize));
    boot.DeviceCopy.Buffer[10] ^= 0xFF;
    boot.DeviceCopy.Buffer[600] ^= 0xFF; // beyond the MBR: never written
    ASSERT_TRUE(boot.WriteMBR(L"PhysicalDrive11"));
    const std::string after = ReadFileBytes(ImagePath(L"sector4k.img"));
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, 512),
              std::string(reinterpret_cast<const char*>(boot.DeviceCopy.Buffer), 512));
    // Bytes 512 to 4095 share a sector with the MBR, so they are at risk when that sector is
    // written. The digest shows that they kept their old values.
    EXPECT_EQ(Md5Of(after.substr(512)), Md5Of(before.substr(512)));
}

TEST_F(BootRecordWriteFixture, WriteVbrAndRestoreVolumeBootRecordChangeOnlyTheRecord)
{
    // Position of the volume's record in the disk image; the checks below split the image into the
    // parts before, within and after it.
    const size_t s = static_cast<size_t>(VolumeOffset(L'S'));
    const std::string before = ReadFileBytes(ImagePath(L"scratch-mbr.img"));
    XGPTMBR boot;
    boot.ReadVBR(L"S:");
    boot.DeviceCopy.Buffer[72] ^= 0xFF; // a new serial number
    // Changing byte 4607 as well as the serial proves that the write covers the later sectors of
    // the record and not just the first.
    boot.DeviceCopy.Buffer[4607] ^= 0xFF;
    ASSERT_TRUE(boot.WriteVBR(L"S:"));
    std::string after = ReadFileBytes(ImagePath(L"scratch-mbr.img"));
    EXPECT_EQ(after.substr(s, kVbrImageSize),
              std::string(reinterpret_cast<const char*>(boot.DeviceCopy.Buffer), kVbrImageSize));
    EXPECT_EQ(Md5Of(after.substr(0, s)), Md5Of(before.substr(0, s)));
    EXPECT_EQ(Md5Of(after.substr(s + kVbrImageSize)), Md5Of(before.substr(s + kVbrImageSize)));

    // The saved image puts the first bytes back.
    ASSERT_TRUE(RestoreVolumeBootRecord(ImageFile(L"VBR.Orvel.Bak", before.substr(s, kVbrImageSize)), L"S:"));
    EXPECT_EQ(ImageMd5(L"scratch-mbr.img"), Md5Of(before));
}

TEST_F(BootRecordWriteFixture, RefusedWritesLeaveTheDiskUnchanged)
{
    const std::string mbrDisk = ReadFileBytes(ImagePath(L"scratch-mbr.img"));
    const std::string firstSectors = mbrDisk.substr(0, kMbrImageSize);
    // Builds a write that reads drive 9 afresh, applies one change and writes back, so that change
    // is the only thing wrong with the record. The inner lambda captures it by value because it
    // runs long after this call has returned.
    const auto edit = [](std::function<void(uint8_t*)> change) {
        return [change](XGPTMBR& boot) {
            boot.ReadMBR(L"PhysicalDrive9");
            change(boot.DeviceCopy.Buffer);
            return boot.WriteMBR(L"PhysicalDrive9");
        };
    };
    const auto vbrOnto = [](const wchar_t* volume, std::function<void(uint8_t*)> change) {
        return [volume, change](XGPTMBR& boot) {
            boot.ReadVBR(volume);
            change(boot.DeviceCopy.Buffer);
            return boot.WriteVBR(volume);
        };
    };
    // Leaves the record valid, so a refusal must come from the target or from a fault and not from
    // the bytes.
    const auto none = [](uint8_t*) {};
    const std::wstring tooShort = ImageFile(L"short.bak", firstSectors.substr(0, 100));
    const std::wstring empty = ImageFile(L"empty.bak", "");
    const std::wstring tooLong = ImageFile(L"long.bak", firstSectors + "x");
    // Holds valid first sectors at a path that can be opened, so only its absence from the drive
    // cache is left as a reason to refuse.
    const std::wstring unplaced = ImageFile(L"unplaced.img", firstSectors);
    // An MBR entry has its flag at +0, start sector at +8 and sector count at +12. A count of
    // 49152 runs past the end of the disk, and copying entry 0 over entry 1 makes both claim the
    // same sectors. In the NTFS record, 0x100000 at offset 40 claims 1,048,576 sectors, more than
    // the volume has.
    const struct {
        const char* name;
        // May be empty, for cases that need no special state; the loop tests it before the call.
        std::function<void()> arrange;
        std::function<bool(XGPTMBR&)> write;
        const char* logged;
    } cases[] = {
        {"100-byte image", {}, [&](XGPTMBR&) { return RestoreMasterBootRecord(tooShort, L"PhysicalDrive9"); },
         "not a whole boot record"},
        {"0-byte image", {}, [&](XGPTMBR&) { return RestoreMasterBootRecord(empty, L"PhysicalDrive9"); },
         "not a whole boot record"},
        {"image one byte long", {}, [&](XGPTMBR&) { return RestoreMasterBootRecord(tooLong, L"PhysicalDrive9"); },
         "not a whole boot record"},
        {"no 55AA", {}, edit([](uint8_t* b) { b[511] = 0; }), "no boot signature 55AA"},
        {"entry past the end", {}, edit([](uint8_t* b) { Put32(b + 446 + 12, 49152); }), "ends beyond the disk"},
        {"overlapping entries", {}, edit([](uint8_t* b) { memcpy(b + 446 + 16, b + 446, 16); }), "overlap"},
        {"boot flag 0x12", {}, edit([](uint8_t* b) { b[446] = 0x12; }), "bad boot flag"},
        {"entry at sector 0", {}, edit([](uint8_t* b) { Put32(b + 446 + 8, 0); }), "starts at sector 0"},
        {"protective MBR onto an MBR disk", {},
         [](XGPTMBR& boot) {
             // Sector 0 of a GPT disk holds a protective MBR, so this puts one into the device
             // half before the write to the MBR disk.
             boot.ReadMBR(L"PhysicalDrive10");
             return boot.WriteMBR(L"PhysicalDrive9");
         },
         "is protective and the disk has no GPT"},
        {"oversized NTFS VBR", {}, vbrOnto(L"S:", [](uint8_t* b) { Put32(b + 40, 0x100000); }),
         "larger than the volume"},
        {"system folder on the volume", [] { g_Environment.systemRoot = L"S:\\Windows"; }, vbrOnto(L"S:", none),
         "it holds the system folder"},
        {"system folder on the disk", [] { g_Environment.systemRoot = L"S:\\Windows"; }, edit(none),
         "it holds the system folder"},
        {"working folder on the volume", [] { g_Environment.workingFolder = L"S:\\Orvel\\"; }, vbrOnto(L"S:", none),
         "it holds the working folder"},
        {"temporary folder on the disk", [] { g_Environment.tempFolder = L"s:\\Temp\\"; }, edit(none),
         "it holds the temporary folder"},
        {"repository volume", {}, vbrOnto(L"U:", none), "it holds a local repository"},
        // A local repository in a folder, not at the volume's root: the user's destination, or the
        // one the connection in use reads.
        {"a local destination's folder on the volume", [] { g_User.repositories = {"S:\\Backups"}; },
         vbrOnto(L"S:", none), "it holds a local repository"},
        {"a local destination's folder on the disk", [] { g_User.repositories = {"127.0.0.9", "s:\\Backups\\"}; },
         edit(none), "it holds a local repository"},
        {"the connection in use on the volume",
         [] { SetCurrentRep(std::make_shared<XRep>(L"S:\\Backups\\VUVOZAVI\\DATA")); }, vbrOnto(L"S:", none),
         "it holds a local repository"},
        {"the connection in use on the disk",
         [] { SetCurrentRep(std::make_shared<XRep>(L"S:\\Backups\\VUVOZAVI\\DATA")); }, edit(none),
         "it holds a local repository"},
        {"repository disk", {},
         [](XGPTMBR& boot) {
             // The disk gets its own record back, so the bytes are acceptable and the repository
             // on U: is what stops the write.
             boot.ReadMBR(L"PhysicalDrive10");
             return boot.WriteMBR(L"PhysicalDrive10");
         },
         "it holds a local repository"},
        // A plain file opens like a device, but lies on no disk the cache knows.
        {"disk the cache doesn't know", {},
         [&](XGPTMBR& boot) {
             boot.ReadMBR(L"PhysicalDrive9");
             return boot.WriteMBR(unplaced);
         },
         "the drive cache does not know this disk"},
        {"read failed", [] {
             RawDevice::SetFaultHook([](RawOperation op, const std::wstring&, DWORD) -> std::optional<RawFault> {
                 if (op == RawOperation::Read)
                     return RawFault{ERROR_CRC, MAXDWORD};
                 // An empty result lets every other operation go ahead, so opening the device
                 // still works.
                 return std::nullopt;
             });
         },
         [](XGPTMBR& boot) {
             boot.ReadMBR(L"PhysicalDrive9");
             // The hook goes before the write, so the refusal can only come from what the failed
             // read left in the object.
             RawDevice::SetFaultHook({});
             return boot.WriteMBR(L"PhysicalDrive9");
         },
         "the record was not read whole"},
        {"write failed", [] {
             RawDevice::SetFaultHook([](RawOperation op, const std::wstring&, DWORD) -> std::optional<RawFault> {
                 // This case passes all checks and fails at the write itself, so its message
                 // differs from the refusals.
                 if (op == RawOperation::Write)
                     return RawFault{ERROR_IO_DEVICE, MAXDWORD};
                 return std::nullopt;
             });
         },
         edit(none), "WriteFile Failed"},
    };
    for (const auto& c : cases) {
        // Digests are taken anew for each case, so a case that does change an image is reported
        // once and does not fail all those after it.
        const std::string mbrBefore = ImageMd5(L"scratch-mbr.img");
        const std::string gptBefore = ImageMd5(L"scratch-gpt.img");
        if (c.arrange)
            c.arrange();
        LogCapture capture(scratch_ + L"\\refusal.log");
        XGPTMBR boot;
        EXPECT_FALSE(c.write(boot)) << c.name;
        // Everything a case may have arranged is reset here. A system folder left on S:, for
        // example, would make later cases fail for the wrong reason. The EXPECT checks don't leave
        // the loop, so the reset also follows a failed case.
        RawDevice::SetFaultHook({});
        g_Environment.systemRoot = saved_[0];
        g_Environment.workingFolder = saved_[1];
        g_Environment.tempFolder = saved_[2];
        g_User.repositories.clear();
        SetCurrentRep(nullptr);
        const std::vector<std::string> messages = capture.Messages();
        EXPECT_TRUE(Contains(messages, c.logged)) << c.name;
        // A write that fails on the device is not a refusal, so the refusal line is not required
        // for it.
        if (std::string(c.logged) != "WriteFile Failed") {
            EXPECT_TRUE(Contains(messages, "Boot record not written to ")) << c.name;
        }
        EXPECT_EQ(ImageMd5(L"scratch-mbr.img"), mbrBefore) << c.name;
        EXPECT_EQ(ImageMd5(L"scratch-gpt.img"), gptBefore) << c.name;
    }
    // The plain file is no disk image covered by the digests in the loop, so it is compared here
    // on its own.
    EXPECT_EQ(ReadFileBytes(unplaced), firstSectors);
}

TEST_F(BootRecordWriteFixture, OpenFailuresAreLoggedWithThePath)
{
    LogCapture capture(scratch_ + L"\\open.log");
    XGPTMBR boot;
    // Loads a good record first, so that opening the target is the step that fails.
    boot.ReadVBR(L"S:");
    EXPECT_FALSE(boot.WriteVBR(L"\\\\.\\PhysicalDrive41"));
    EXPECT_FALSE(RestoreMasterBootRecord(scratch_ + L"\\missing.bak", L"PhysicalDrive9"));
    const std::vector<std::string> messages = capture.Messages();
    EXPECT_TRUE(Contains(messages, "Error opening file \\\\.\\PhysicalDrive41")) << messages.size();
    EXPECT_TRUE(Contains(messages, "Error opening file \\\\.\\" + ToNarrow(scratch_) + "\\missing.bak"));
}

TEST_F(BootRecordFixture, RefreshDisk)
{
    LogCapture capture(scratch_ + L"\\refresh.log");
    ULONGLONG start = GetTickCount64();
    XGPTMBR::RefreshDisk(L"\\\\.\\PhysicalDrive40");
    EXPECT_LT(GetTickCount64() - start, 1000u); // a path that doesn't open returns at once
    start = GetTickCount64();
    XGPTMBR::RefreshDisk(L"\\\\.\\PhysicalDrive2");
    // The bound sits a little under five seconds because GetTickCount64 advances in steps of about
    // 10 to 16 ms and could measure a wait slightly short.
    EXPECT_GE(GetTickCount64() - start, 4900u); // the system gets time to re-read the table
    // Neither the path that didn't open nor the successful refresh may log anything.
    EXPECT_TRUE(capture.Messages().empty());

    // A refused request is logged, and nothing waits for it.
    RawDevice::SetFaultHook([](RawOperation op, const std::wstring&, DWORD code) -> std::optional<RawFault> {
        // Just this control code fails, so the disk still opens and the refresh gets as far as its
        // request. TearDown removes the hook.
        if (op == RawOperation::Control && code == IOCTL_DISK_UPDATE_PROPERTIES)
            return RawFault{ERROR_NOT_SUPPORTED, MAXDWORD};
        return std::nullopt;
    });
    LogCapture failed(scratch_ + L"\\refresh-failed.log");
    start = GetTickCount64();
    XGPTMBR::RefreshDisk(L"\\\\.\\PhysicalDrive2");
    EXPECT_LT(GetTickCount64() - start, 1000u);
    // Comparing the whole list shows that the failure is logged exactly once.
    EXPECT_EQ(failed.Messages(), std::vector<std::string>{"Drive Refresh Failed"});
}

} // namespace
