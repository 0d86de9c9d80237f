/*
 * Exercises the steps by which a computer restore pairs backed-up drives with target volumes,
 * compares the heads of devices with stored digests, groups drives by MBR digest and fetches saved
 * boot images. The device tests first scan the volumes into g_Cache, then check results against
 * the disk manifest and the raw image files. The grouping tests need no device: they fill an
 * XInventory and link digests to named files in each drive's root. Download tests swap in their
 * own download function. That function, the read fault hook and the temp folder are shared by the
 * whole process, so the fixtures put them back in TearDown.
 */
#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XGPTMBR.h"
#include "Class/XInventory.h"
#include "Class/XString.h"
#include "Platform/DiskManifest.h"
#include "Platform/RawDevice.h"
#include "Util/ComputerRestore/BootRecordBackups.h"
#include "Util/ComputerRestore/DiskMatching.h"
#include "Class/FileHash.h"
#include "Base/TextConvert.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// Disk matching and boot-record backups of a whole-computer restore, on the read-only disks 2
// (M:, N:) and 3 (O:) of the disk fixtures and on inventories built with the catalogue's API.
namespace {

// Turns slashes into backslashes first, so that the search for the last separator works for either
// style. A manifest at C:/fix/disks.txt with the name mbr.img gives C:\fix\images\mbr.img. With
// the variable unset, the search finds nothing, npos + 1 wraps to 0 and the result is the relative
// path images\mbr.img.
std::wstring ImagePath(const std::wstring& name)
{
    wchar_t manifest[MAX_PATH] = {};
    GetEnvironmentVariableW(kDiskManifestVariable, manifest, MAX_PATH);
    std::wstring folder = manifest;
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"images\\" + name;
}

// The result is the 16 raw digest bytes, not hex text. It may contain zero bytes, so compare it as
// a std::string or with memcmp, not as a C string.
std::string Md5(const std::string& bytes)
{
    Hashing::Md5Digest digest = {};
    Hashing::HashMem(digest, static_cast<uint32_t>(bytes.size()), bytes.data());
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

// Borrows the string's buffer. With a temporary argument, as in Bytes(Digest("x")), the pointer
// holds only until the end of the full expression.
const uint8_t* Bytes(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

// Windows returns the volume name with a trailing backslash. It is cut off here because the
// cache's volume names, which the mapping test compares with, have none. A letter without a volume
// gives an empty string.
std::wstring Guid(wchar_t letter)
{
    wchar_t name[MAX_PATH] = {};
    const wchar_t root[] = {letter, L':', L'\\', 0};
    if (!GetVolumeNameForVolumeMountPointW(root, name, MAX_PATH))
        return {};
    std::wstring guid(name);
    guid.pop_back();
    return guid;
}

// Follows both pointers unchecked: the manifest must have loaded, which SetUp asserts, and must
// list the letter.
uint64_t Offset(wchar_t letter)
{
    return RawDevice::Manifest()->FindVolume(letter)->offset;
}

// The offset is the second field between dashes: 999 gives 1-999-4096-. The tests vary only this
// field, so it alone decides whether a drive matches by offset.
std::wstring Key(uint64_t offset)
{
    return L"1-" + std::to_wstring(offset) + L"-4096-";
}

bool Contains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

class DiskMatchingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so Offset can rely on the
        // manifest.
        ASSERT_NE(RawDevice::Manifest(), nullptr);
        std::vector<std::wstring> roots;
        // Must come before the tests take a snapshot or look up a volume. The list of roots it
        // fills is not used.
        g_Cache.ScanVolumes(roots);
        scratch_ = MakeScratchDir(L"Match-" + ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    // A fatal assertion can leave a test before it removes its hook, and the reads of later tests
    // would then fail too.
    void TearDown() override { RawDevice::SetFaultHook({}); }

    std::wstring scratch_;
};

// ---- mapping volumes ----

TEST_F(DiskMatchingFixture, CheckandMapVols)
{
    const std::wstring m = Guid(L'M'), n = Guid(L'N'), o = Guid(L'O');
    ASSERT_FALSE(m.empty());
    // Positions below are the cache's order of disk 2's volumes.
    const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    std::vector<std::wstring> order;
    for (const XCacheDriveRef& drive : state->drives) {
        if (drive->path == L"\\\\.\\PhysicalDrive2") {
            for (const XCacheVolume& volume : drive->volumes)
                order.push_back(volume.name);
        }
    }
    // The by-position cases expect M: at position 0 and N: at position 1, so that order is settled
    // before the table is used.
    ASSERT_EQ(order, (std::vector<std::wstring>{m, n}));
    // Each key belongs to the drive at the same index, and so does each expected volume. Offset
    // matches are settled first, and what is left falls back to the volume at the drive's own
    // position. With keys 999 and M:'s offset, the second drive takes M:, the first falls back to
    // position 0, which is M: again, and the mapping fails. With M:'s offset twice, the first
    // drive takes M: and the second falls back to position 1, N:.
    const struct {
        const char* name;
        std::wstring target;
        std::vector<std::wstring> keys;
        bool result;
        std::vector<std::wstring> volumes;
    } cases[] = {
        {"offsets out of order", L"\\\\.\\PhysicalDrive2", {Key(Offset(L'N')), Key(Offset(L'M'))}, true, {n, m}},
        {"no match: by position", L"\\\\.\\PhysicalDrive2", {Key(999), Key(888)}, true, {m, n}},
        {"empty key: by position", L"\\\\.\\PhysicalDrive2", {L"", Key(Offset(L'N'))}, true, {m, n}},
        {"key without offset", L"\\\\.\\PhysicalDrive2", {L"1", Key(Offset(L'N'))}, true, {m, n}},
        {"fallback onto a taken volume", L"\\\\.\\PhysicalDrive2", {Key(999), Key(Offset(L'M'))}, false, {}},
        {"two drives, one offset", L"\\\\.\\PhysicalDrive2", {Key(Offset(L'M')), Key(Offset(L'M'))}, true, {m, n}},
        // N:'s offset is on disk 2 only: disk 3's volume is taken by position, never N:.
        {"another disk's volumes", L"\\\\.\\PhysicalDrive3", {Key(Offset(L'N'))}, true, {o}},
        {"too few volumes", L"\\\\.\\PhysicalDrive3", {Key(1048576), Key(999)}, false, {}},
        {"disk not cached", L"\\\\.\\PhysicalDrive40", {Key(1048576)}, false, {}},
    };
    for (const auto& c : cases) {
        // Sized once and never grown, because the disk keeps pointers to the elements.
        std::vector<XDrive> drives(c.keys.size());
        BackupDisk disk;
        disk.TargetDisk = c.target;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            drives[i].partitionKey = c.keys[i];
            disk.Drives.push_back(&drives[i]);
            disk.DriveNames.push_back(std::wstring(1, static_cast<wchar_t>(L'E' + i)) + L":\\");
        }
        // A leftover entry shows that a successful mapping replaces the list instead of adding to
        // it.
        disk.TargetVolumes = {L"stale"};
        EXPECT_EQ(CheckandMapVols(disk), c.result) << c.name;
        // After a refused mapping the contents of TargetVolumes are left open, so they are
        // compared only on success.
        if (c.result) {
            EXPECT_EQ(disk.TargetVolumes, c.volumes) << c.name;
        }
    }
}

TEST_F(DiskMatchingFixture, CheckandMapVolsLogsEachMapping)
{
    XDrive first, second;
    first.partitionKey = Key(999);
    second.partitionKey = Key(Offset(L'N'));
    BackupDisk disk;
    disk.TargetDisk = L"\\\\.\\PhysicalDrive2";
    disk.Drives = {&first, &second};
    disk.DriveNames = {L"E:\\", L"F:\\"};
    LogCapture capture(scratch_ + L"\\map.log");
    ASSERT_TRUE(CheckandMapVols(disk));
    const std::vector<std::string> expected = {
        "(Mapping Source Volume (Matched Starting Offset) F:\\ to Destination Volume " + ToNarrow(Guid(L'N')),
        "Mapping Source Volume E:\\ to Destination Volume " + ToNarrow(Guid(L'M'))};
    EXPECT_EQ(capture.Messages(), expected);
}

// A volume can be named by letter or by GUID path, the latter with or without its trailing
// backslash. On failure the output string must keep what the caller had in it.
TEST_F(DiskMatchingFixture, FindPhysicalDrive)
{
    const std::wstring unused = UnusedDriveLetter();
    ASSERT_FALSE(unused.empty());
    const struct {
        std::wstring name;
        bool found;
        std::wstring disk;
    } cases[] = {
        {L"M:\\", true, L"\\\\.\\PhysicalDrive2"},
        {Guid(L'M') + L"\\", true, L"\\\\.\\PhysicalDrive2"},
        {Guid(L'M'), true, L"\\\\.\\PhysicalDrive2"},
        {L"O:\\", true, L"\\\\.\\PhysicalDrive3"},
        {unused + L"\\", false, L"unchanged"},
        {L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}", false, L"unchanged"},
    };
    for (const auto& c : cases) {
        std::wstring disk = L"unchanged";
        EXPECT_EQ(FindPhysicalDrive(c.name, disk), c.found) << ToNarrow(c.name);
        EXPECT_EQ(disk, c.disk) << ToNarrow(c.name);
    }
}

// A comma stands only between two names, and an empty list still gives the brackets.
TEST(DiskMatchingText, FormatParenList)
{
    EXPECT_EQ(FormatParenList({}), L"()");
    EXPECT_EQ(FormatParenList({L"C:\\"}), L"(C:\\)");
    EXPECT_EQ(FormatParenList({L"C:\\", L"D:\\"}), L"(C:\\,D:\\)");
}

// ---- digests of device heads ----

TEST_F(DiskMatchingFixture, HeadDigests)
{
    // The expected digests come from the raw image file, so they don't depend on the device reads
    // under test.
    const std::string disk = ReadFileBytes(ImagePath(L"mbr.img"));
    ASSERT_FALSE(disk.empty());
    // The volume's head begins at its partition offset within the disk image, while the disk's own
    // head begins at byte 0.
    const std::string vbr = Md5(disk.substr(static_cast<size_t>(Offset(L'M')), kVbrImageSize));
    const std::string mbr = Md5(disk.substr(0, kMbrImageSize));
    // Each spelling has to lead to the same volume head. A folder path also stands for its volume,
    // not for the folder.
    for (const wchar_t* name : {L"M:", L"M:\\", L"M:\\Folder", L"\\\\.\\M:"}) {
        uint8_t digest[16] = {};
        EXPECT_TRUE(HashFileHead(name, digest, kVbrImageSize)) << ToNarrow(name);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 16), vbr) << ToNarrow(name);
    }
    EXPECT_TRUE(CompareVBRHash(Bytes(vbr), Guid(L'M')));
    EXPECT_TRUE(CompareMBRHash(Bytes(mbr), L"\\\\.\\PhysicalDrive2"));
    // With the digests swapped both comparisons must fail, which shows that the content decides
    // and not merely a successful read.
    EXPECT_FALSE(CompareMBRHash(Bytes(vbr), L"\\\\.\\PhysicalDrive2"));
    EXPECT_FALSE(CompareVBRHash(Bytes(mbr), L"M:"));

    // A head that can't be read mismatches and says why.
    uint8_t digest[16] = {1};
    EXPECT_FALSE(HashFileHead(L"\\\\.\\PhysicalDrive40", digest, kMbrImageSize));
    // The first byte was set to 1 beforehand, so an all-zero result proves that a failed hash
    // clears the caller's buffer.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 16), std::string(16, '\0'));
    // Only reads fail. Other operations pass, so the disk still opens and the failure comes from
    // the read of its head. This same comparison succeeded above, which leaves the hook as the
    // only difference.
    RawDevice::SetFaultHook([](RawOperation op, const std::wstring&, DWORD) -> std::optional<RawFault> {
        if (op == RawOperation::Read)
            return RawFault{ERROR_CRC, MAXDWORD};
        return std::nullopt;
    });
    LogCapture capture(scratch_ + L"\\head.log");
    EXPECT_FALSE(CompareMBRHash(Bytes(mbr), L"\\\\.\\PhysicalDrive2"));
    RawDevice::SetFaultHook({});
    EXPECT_TRUE(Contains(capture.Messages(), "Could not read the first 17408 bytes of \\\\.\\PhysicalDrive2"));
}

// A letter without a volume is an ordinary false, but an empty name throws, so callers can't treat
// the two alike.
TEST_F(DiskMatchingFixture, CheckVolume)
{
    EXPECT_TRUE(CheckVolume(L"M:"));
    EXPECT_TRUE(CheckVolume(L"O:\\"));
    const std::wstring unused = UnusedDriveLetter();
    ASSERT_FALSE(unused.empty());
    EXPECT_FALSE(CheckVolume(unused)) << ToNarrow(unused);
    EXPECT_THROW(CheckVolume(L""), std::out_of_range);
}

// ---- boot-record backups ----

struct DriveImages {
    const wchar_t* name;
    const char* mbr; // digest seed; null: no image
    const char* vbr;
};

// Equal seeds give equal digests. That is how two drives are made to look as if they came from the
// same disk.
std::string Digest(const char* seed)
{
    return Md5(seed);
}

// An inventory with one drive per entry, each holding a plain file and the images it names.
void Build(XInventory& inventory, const std::vector<DriveImages>& drives)
{
    for (const DriveImages& d : drives) {
        XDrive* drive = inventory.FindOrAddVolume(d.name, d.name);
        // A fatal assertion in a helper leaves only the helper: the calling test would go on with
        // an incomplete inventory.
        ASSERT_NE(drive, nullptr);
        // The search for images has to pass over this file. It also keeps the root from being
        // empty, so a refusal in the table below comes from the missing image itself.
        XFile* other = inventory.NewFile(drive->root, L"boot.ini");
        AppendFile(drive->root, other);
        for (const auto& image : {std::make_pair(L"MBR.Orvel.Bak", d.mbr), std::make_pair(L"VBR.Orvel.Bak", d.vbr)}) {
            if (image.second == nullptr)
                continue;
            XFile* file = inventory.NewFile(drive->root, image.first);
            AppendFile(drive->root, file);
            inventory.LinkHash(file, Bytes(Digest(image.second)), 0);
        }
    }
}

TEST(BootRecordBackups, DrivesGroupedByMbrDigest)
{
    XInventory inventory;
    Build(inventory, {{L"E:\\", "disk A", "vbr E"}, {L"F:\\", "disk B", "vbr F"}, {L"G:\\", "disk A", "vbr G"}});
    std::vector<XDrive*> drives;
    std::vector<const uint8_t*> mbrs, vbrs;
    std::vector<BackupDisk> disks;
    ASSERT_EQ(FindBootRecordBackups(inventory, drives, mbrs, vbrs, disks), 2);
    EXPECT_EQ(drives.size(), 3u);
    EXPECT_EQ(mbrs.size(), 3u);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].DriveNames, (std::vector<std::wstring>{L"E:\\", L"G:\\"}));
    EXPECT_EQ(disks[1].DriveNames, (std::vector<std::wstring>{L"F:\\"}));
    EXPECT_EQ(disks[0].Drives, (std::vector<XDrive*>{drives[0], drives[2]}));
    EXPECT_EQ(memcmp(disks[0].MbrHash, Bytes(Digest("disk A")), 16), 0);
    // VbrHashes runs parallel to Drives, so index 1 belongs to G:\, the third drive of the
    // inventory but the second of this disk.
    ASSERT_EQ(disks[0].VbrHashes.size(), 2u);
    EXPECT_EQ(memcmp(disks[0].VbrHashes[1], Bytes(Digest("vbr G")), 16), 0);
    // Grouping leaves the targets open. TargetDisk has to be set before CheckandMapVols can fill
    // TargetVolumes.
    EXPECT_TRUE(disks[0].TargetDisk.empty());
    EXPECT_TRUE(disks[0].TargetVolumes.empty());
}

// A result of 0 means there are no drives, while -1 means that some drive lacks an image. The
// lists still hold what was collected: without F:\'s VBR image there are two drives and one VBR
// digest, and without its MBR image there are two of each.
TEST(BootRecordBackups, MissingImagesRefuseTheComputerRestore)
{
    const struct {
        const char* name;
        std::vector<DriveImages> drives;
        int result;
        size_t drives_, vbrs;
    } cases[] = {
        {"no drives", {}, 0, 0, 0},
        {"second drive without VBR image", {{L"E:\\", "A", "vE"}, {L"F:\\", "A", nullptr}}, -1, 2, 1},
        {"second drive without MBR image", {{L"E:\\", "A", "vE"}, {L"F:\\", nullptr, "vF"}}, -1, 2, 2},
    };
    for (const auto& c : cases) {
        XInventory inventory;
        Build(inventory, c.drives);
        std::vector<XDrive*> drives;
        std::vector<const uint8_t*> mbrs, vbrs;
        std::vector<BackupDisk> disks;
        EXPECT_EQ(FindBootRecordBackups(inventory, drives, mbrs, vbrs, disks), c.result) << c.name;
        EXPECT_EQ(drives.size(), c.drives_) << c.name;
        EXPECT_EQ(vbrs.size(), c.vbrs) << c.name;
    }
    // A drive whose root holds no files at all.
    XInventory inventory;
    // Nothing is added to the root, not even the plain file Build would put there. This must give
    // -1, since a drive does exist.
    inventory.FindOrAddVolume(L"E:\\", L"E:\\");
    std::vector<XDrive*> drives;
    std::vector<const uint8_t*> mbrs, vbrs;
    std::vector<BackupDisk> disks;
    EXPECT_EQ(FindBootRecordBackups(inventory, drives, mbrs, vbrs, disks), -1);
}

// ---- downloads through the download seam ----

class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = MakeScratchDir(L"Download-" +
                                  ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        savedTemp_ = g_Environment.tempFolder;
        // The backslash is needed because the file name is appended directly to the folder.
        g_Environment.tempFolder = scratch_ + L"\\";
        image_ = std::string(kVbrImageSize, '\0');
        // Keeps the low byte of i * 7: byte 36 is 252 and byte 37 is 259 - 256 = 3. The varied
        // content lets a comparison notice lost or shifted bytes.
        for (size_t i = 0; i < image_.size(); ++i)
            image_[i] = static_cast<char>(i * 7);
        XDrive* drive = inventory_.FindOrAddVolume(L"E:\\", L"E:\\");
        root_ = drive->root;
        XFile* file = inventory_.NewFile(root_, L"VBR.Orvel.Bak");
        file->sizeLow = kVbrImageSize;
        AppendFile(root_, file);
        // Records the digest of the right image, which the downloaded bytes are judged by. Only a
        // VBR image is added, so the MBR download finds nothing in this root.
        inventory_.LinkHash(file, Bytes(Md5(image_)), kVbrImageSize);
    }
    void TearDown() override
    {
        // The installed function holds a pointer to this fixture, so it must be gone before the
        // fixture is destroyed.
        SetSavedImageDownload({});
        g_Environment.tempFolder = savedTemp_;
    }

    // A download double that puts `bytes` where the real one would.
    void Serve(const std::string& bytes, bool ok = true)
    {
        // The bytes are captured by value because the function runs after Serve has returned.
        // Attempts are counted before the outcome is decided, so failed ones count too, and a
        // failed attempt writes no file.
        SetSavedImageDownload([this, bytes, ok](XFile* record, const std::wstring& folder) {
            ++calls_;
            if (ok)
                WriteFileBytes(folder + XWString(record->name), bytes);
            return ok;
        });
    }

    XInventory inventory_;
    // Belongs to the drive in inventory_ and is valid only as long as that inventory.
    XDir* root_ = nullptr;
    std::string image_;
    std::wstring scratch_, savedTemp_;
    int calls_ = 0;
};

TEST_F(DownloadFixture, ImageArrivesWhole)
{
    Serve(image_);
    std::wstring path;
    ASSERT_TRUE(DownloadSavedVBR(root_, path));
    EXPECT_EQ(path, scratch_ + L"\\VBR.Orvel.Bak");
    EXPECT_EQ(ReadFileBytes(path), image_);
    // The drive has no MBR image.
    std::wstring untouched = L"unchanged";
    // When there is no image to fetch, the caller's path stays as it was.
    EXPECT_FALSE(DownloadSavedMBR(root_, untouched));
    EXPECT_EQ(untouched, L"unchanged");
}

TEST_F(DownloadFixture, FailedOrWrongDownloadsAreFalse)
{
    std::string wrong = image_;
    // Flips one bit and keeps the length, so only the digest can reveal the damage.
    wrong[100] ^= 1;
    // In the last three cases the download itself reports success. The result must still be false
    // and the path empty, because the file is checked after it arrives.
    const struct {
        const char* name;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"download failed", image_, false},
        {"wrong digest", wrong, true},
        {"short file", image_.substr(0, 100), true},
        {"long file", image_ + "x", true},
    };
    for (const auto& c : cases) {
        Serve(c.bytes, c.ok);
        std::wstring path;
        EXPECT_FALSE(DownloadSavedVBR(root_, path)) << c.name;
        EXPECT_TRUE(path.empty()) << c.name;
    }
    // The program's own download, with no repository to log in to, fails.
    SetSavedImageDownload({});
    std::wstring path;
    EXPECT_FALSE(DownloadSavedVBR(root_, path));
}

// An old copy that can't be removed has to stop the download before it starts, hence the count of
// 0 calls. Otherwise the old file could be taken for a fresh one.
TEST_F(DownloadFixture, OldCopyHeldOpenFails)
{
    const std::wstring old = scratch_ + L"\\VBR.Orvel.Bak";
    ASSERT_TRUE(WriteFileBytes(old, image_)); // a stale copy that is even the right image
    // Shares reading but not deletion or writing, so Windows refuses to delete or overwrite the
    // file while this handle is open.
    HANDLE held = CreateFileW(old.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Serve(image_);
    std::wstring path;
    EXPECT_FALSE(DownloadSavedVBR(root_, path));
    EXPECT_EQ(calls_, 0);
    CloseHandle(held);
}

} // namespace
