/*
 * Runs CopyMBRVBR against the fixture disk and compares the image files it writes with bytes read
 * straight from the disk's own image file. The fixture's set-up needs the manifest and a volume
 * scan first, because the expected offsets come from the manifest and the disk lookup from the
 * global cache. Expected bytes flow from DiskBytes and Offset, actual ones from the files on W:
 * and F:, and log lines from a LogCapture opened before the call. The tests share the fault hook
 * and the image files on the volumes, so both are reset around them.
 */
#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Platform/DiskManifest.h"
#include "Platform/RawDevice.h"
#include "Util/Backup/BootRecordImages.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

// The boot-record images of a volume, written from disk 12 of the disk fixtures (W: is its active
// partition, F: the second one); the images land in the volumes' folders.
namespace {

const wchar_t kDisk[] = L"\\\\.\\PhysicalDrive12";

// Builds the path from the manifest's folder: a manifest at "Z:/disks/list.txt" and the name
// "boot.img" give "Z:\disks\images\boot.img". With the variable unset, find_last_of returns npos,
// npos + 1 wraps to 0, and the result is the relative "images\boot.img".
std::wstring ImagePath(const std::wstring& name)
{
    wchar_t manifest[MAX_PATH] = {};
    GetEnvironmentVariableW(kDiskManifestVariable, manifest, MAX_PATH);
    std::wstring folder = manifest;
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"images\\" + name;
}

// `length` bytes at `offset` of the fixture disk's image file, read as an ordinary file.
std::string DiskBytes(uint64_t offset, size_t length)
{
    const std::string image = ReadFileBytes(ImagePath(L"boot.img"));
    // A range past the end yields an empty string rather than a shortened one, so a truncated
    // fixture can't pass for a valid expectation.
    if (image.size() < offset + length)
        return {};
    return image.substr(static_cast<size_t>(offset), length);
}

// Byte offset of the volume on the fixture disk. The letter must be in the manifest, and SetUp
// must have confirmed that the manifest loaded.
uint64_t Offset(wchar_t letter)
{
    return RawDevice::Manifest()->FindVolume(letter)->offset;
}

// Whether the messages hold the two lines of a failure ("... %s" then "Error: %d").
bool FailureLogged(const std::vector<std::string>& messages, const std::string& first, const std::string& error)
{
    // Writing the bound as i + 1 < size() keeps an empty list out of the loop; size() - 1 would
    // wrap to a huge number there.
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        if (messages[i] == first && messages[i + 1] == error)
            return true;
    }
    return false;
}

// Matches a whole message, not a part of one, so expected lines must be spelled out in full.
bool Has(const std::vector<std::string>& messages, const std::string& line)
{
    return std::find(messages.begin(), messages.end(), line) != messages.end();
}

class BootRecordImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(RawDevice::Manifest(), nullptr) << "the disk fixtures' manifest (ORVEL_DISK_MANIFEST)";
        std::vector<std::wstring> roots;
        g_Cache.ScanVolumes(roots);
        ASSERT_EQ(PhysicalDriveOfVolume(*g_Cache.Snapshot(), L"W:\\"), kDisk) << "disk 12 is cached";
        RemoveImages();
    }
    void TearDown() override
    {
        // The hook is static and outlives the test object, and the one set below refers to a loop
        // variable. Clearing it here covers a test that ended early.
        RawDevice::SetFaultHook({});
        RemoveImages();
    }
    static void RemoveImages()
    {
        for (const wchar_t* volume : {L"W:\\", L"F:\\"}) {
            // The result is ignored because a missing file is the normal case when SetUp calls
            // this.
            DeleteFileW(MbrImagePath(volume).c_str());
            DeleteFileW(VbrImagePath(volume).c_str());
        }
    }
};

TEST_F(BootRecordImages, ImagesAreTheDiskAndVolumeHeads)
{
    EXPECT_EQ(MbrImagePath(L"D:\\"), L"D:\\MBR.Orvel.Bak");
    EXPECT_EQ(VbrImagePath(L"D:\\"), L"\\\\.\\D:\\VBR.Orvel.Bak");
    const std::wstring guid = L"\\\\?\\Volume{6f726576-6c00-4f00-8000-000000000001}\\";
    EXPECT_EQ(MbrImagePath(guid), guid + L"MBR.Orvel.Bak");
    // Cutting the trailing backslash and adding it back gives the same text as guid +
    // "VBR.Orvel.Bak". Unlike "D:\", a GUID name gets no "\\.\" prefix, as it already starts with
    // "\\?\".
    EXPECT_EQ(VbrImagePath(guid), guid.substr(0, guid.size() - 1) + L"\\VBR.Orvel.Bak");

    const std::string mbr = DiskBytes(0, kMbrImageBytes);
    ASSERT_EQ(mbr.size(), kMbrImageBytes);
    // Offset 510 holds the first byte of the 0x55 0xAA signature that ends a boot sector. Without
    // this check, a blank fixture could match a blank image.
    ASSERT_EQ(static_cast<unsigned char>(mbr[510]), 0x55) << "the fixture disk has a boot signature";
    LogCapture log(L"images.log");
    std::vector<std::wstring> written;
    for (const wchar_t* volume : {L"W:\\", L"F:\\"})
        CopyMBRVBR(volume, &written);
    const std::vector<std::string> messages = log.Messages();

    // The list is appended to across both calls, with the MBR path before the VBR path for each
    // volume.
    EXPECT_EQ(written, (std::vector<std::wstring>{L"W:\\MBR.Orvel.Bak", L"\\\\.\\W:\\VBR.Orvel.Bak",
                                                  L"F:\\MBR.Orvel.Bak", L"\\\\.\\F:\\VBR.Orvel.Bak"}));
    // Both volumes lie on one disk: each gets its own copy of the same head of the disk.
    EXPECT_EQ(ReadFileBytes(L"W:\\MBR.Orvel.Bak"), mbr);
    EXPECT_EQ(ReadFileBytes(L"F:\\MBR.Orvel.Bak"), mbr);
    const std::string vbrW = DiskBytes(Offset(L'W'), kVbrImageBytes);
    const std::string vbrF = DiskBytes(Offset(L'F'), kVbrImageBytes);
    // If the sectors were equal, the two comparisons below could not tell an image taken from the
    // wrong volume.
    ASSERT_NE(vbrW, vbrF) << "the two volumes' boot sectors differ (their serial numbers)";
    EXPECT_EQ(ReadFileBytes(L"W:\\VBR.Orvel.Bak"), vbrW);
    EXPECT_EQ(ReadFileBytes(L"F:\\VBR.Orvel.Bak"), vbrF);
    EXPECT_TRUE(Has(messages, "MBR Backup Volume: \\\\.\\PhysicalDrive12 - W:\\MBR.Orvel.Bak"));
    EXPECT_TRUE(Has(messages, "VBR Backup Volume: W:\\ - \\\\.\\W:\\VBR.Orvel.Bak"));
}

TEST_F(BootRecordImages, ASecondRunReplacesBothImages)
{
    // The old files differ from the real images in content, and the VBR one in length too.
    // Comparing whole files also catches old bytes left behind the new ones.
    ASSERT_TRUE(WriteFileBytes(L"W:\\MBR.Orvel.Bak", std::string(20000, 'm')));
    ASSERT_TRUE(WriteFileBytes(L"W:\\VBR.Orvel.Bak", std::string(100, 'v')));
    CopyMBRVBR(L"W:\\");
    EXPECT_EQ(ReadFileBytes(L"W:\\MBR.Orvel.Bak"), DiskBytes(0, kMbrImageBytes));
    EXPECT_EQ(ReadFileBytes(L"W:\\VBR.Orvel.Bak"), DiskBytes(Offset(L'W'), kVbrImageBytes));
}

// A source that can't be opened or read in full gives no image: a zero-filled or stale MBR image
// would later be written onto a disk by a whole-computer restore.
TEST_F(BootRecordImages, AnUnreadableSourceLeavesNoImage)
{
    struct Case {
        const char* name;
        std::wstring device;
        RawOperation operation;
        RawFault fault;
        std::string first, error;
        // Which images should exist afterwards. A fault on one source must not stop the other
        // image from being written, so exactly one of the two is true in each case.
        bool mbrLeft, vbrLeft;
    };
    // A fault of {0, 512} is a read that reports no Windows error but delivers too few bytes; it
    // is expected in the log as 38, ERROR_HANDLE_EOF. The other cases expect the injected code
    // itself, such as ERROR_CRC as 23.
    const Case cases[] = {
        {"disk can't be opened", kDisk, RawOperation::Open, {ERROR_ACCESS_DENIED},
         "Error opening file \\\\.\\PhysicalDrive12", "Error: 5", false, true},
        {"disk reads short", kDisk, RawOperation::Read, {0, 512},
         "Error reading file \\\\.\\PhysicalDrive12", "Error: 38", false, true},
        {"disk read fails", kDisk, RawOperation::Read, {ERROR_CRC},
         "Error reading file \\\\.\\PhysicalDrive12", "Error: 23", false, true},
        {"volume can't be opened", L"\\\\.\\W:", RawOperation::Open, {ERROR_SHARING_VIOLATION},
         "Error opening file \\\\.\\W:", "Error: 32", true, false},
        {"volume reads short", L"\\\\.\\W:", RawOperation::Read, {0, 4096},
         "Error reading file \\\\.\\W:", "Error: 38", true, false},
    };
    for (const Case& c : cases) {
        // An older image of each name is there from an earlier run.
        ASSERT_TRUE(WriteFileBytes(L"W:\\MBR.Orvel.Bak", std::string(kMbrImageBytes, 'o')));
        ASSERT_TRUE(WriteFileBytes(L"W:\\VBR.Orvel.Bak", std::string(kVbrImageBytes, 'o')));
        // Faults just the matching operation on the matching device and returns nullopt otherwise,
        // so the other source is read normally. Capturing c by reference works because the hook is
        // cleared within the same iteration.
        RawDevice::SetFaultHook([&c](RawOperation operation, const std::wstring& device, DWORD) {
            return operation == c.operation && device == c.device ? std::optional<RawFault>(c.fault) : std::nullopt;
        });
        LogCapture log(L"fault.log");
        std::vector<std::wstring> written;
        CopyMBRVBR(L"W:\\", &written);
        RawDevice::SetFaultHook({});
        const std::vector<std::string> messages = log.Messages();
        EXPECT_TRUE(FailureLogged(messages, c.first, c.error)) << c.name;
        EXPECT_EQ(FileExists(L"W:\\MBR.Orvel.Bak"), c.mbrLeft) << c.name;
        EXPECT_EQ(FileExists(L"W:\\VBR.Orvel.Bak"), c.vbrLeft) << c.name;
        // Existence alone proves nothing here, since the 'o' filler file was there before the
        // call; the content shows that it was rewritten.
        if (c.mbrLeft) {
            EXPECT_EQ(ReadFileBytes(L"W:\\MBR.Orvel.Bak"), DiskBytes(0, kMbrImageBytes)) << c.name;
        }
        if (c.vbrLeft) {
            EXPECT_EQ(ReadFileBytes(L"W:\\VBR.Orvel.Bak"), DiskBytes(Offset(L'W'), kVbrImageBytes)) << c.name;
        }
        // The list names the image that succeeded and leaves out the failed one.
        EXPECT_EQ(written.size(), 1u) << c.name;
    }
}

// A volume on no disk the cache knows gets no MBR image (an older one goes) but its VBR image.
TEST_F(BootRecordImages, AVolumeOfNoCachedDiskGetsNoMbrImage)
{
    ASSERT_TRUE(WriteFileBytes(L"W:\\MBR.Orvel.Bak", std::string(kMbrImageBytes, 'o')));
    LogCapture log(L"uncached.log");
    // The empty state is passed in place of the scanned global cache, which does know W:'s disk.
    // Passing nullptr asks for no list of written files.
    CopyMBRVBR(XCacheState(), L"W:\\", nullptr);
    EXPECT_TRUE(Has(log.Messages(), "Couldn't find physical drive for W:\\"));
    EXPECT_FALSE(FileExists(L"W:\\MBR.Orvel.Bak"));
    EXPECT_EQ(ReadFileBytes(L"W:\\VBR.Orvel.Bak"), DiskBytes(Offset(L'W'), kVbrImageBytes));
}

} // namespace
