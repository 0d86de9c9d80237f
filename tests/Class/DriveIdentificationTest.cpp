#include <gtest/gtest.h>

#include "Platform/DiskManifest.h"
#include "Platform/RawDevice.h"
#include "Class/DriveIdentification.h"
#include "Base/TextConvert.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Drive identification: the ATA identify strings, the device-descriptor strings, and the drives of
// the disk fixtures, whose SMART and descriptor replies the raw-device layer builds from the
// manifest under Wine.
namespace {

// 256 identify words with the serial (20 characters) and model (40 characters) stored as ATA
// stores them: each word holds two characters, the first in its high byte.
std::vector<uint16_t> IdentifyWords(const std::string& serial, const std::string& model)
{
    std::vector<uint16_t> words(256, 0);
    auto put = [&words](size_t first, size_t count, std::string text) {
        text.resize(count * 2, ' ');
        for (size_t i = 0; i < count; ++i)
            words[first + i] = static_cast<uint16_t>((static_cast<unsigned char>(text[2 * i]) << 8) |
                                                     static_cast<unsigned char>(text[2 * i + 1]));
    };
    put(10, 10, serial);
    put(27, 20, model);
    return words;
}

TEST(IdentifyData, StringsAreReadHighByteFirstWithoutTrailingBlanks)
{
    const struct {
        const char* raw;
        const char* text;
    } cases[] = {
        {"  ABCDEFGH12345678  ", "  ABCDEFGH12345678"}, // leading blanks stay
        {"WD-WCAV12345678     ", "WD-WCAV12345678"},
        {"            ABCD1234", "            ABCD1234"},
        {"S\t\r\n                ", "S"},
        {"                    ", " "}, // the first character is never removed
        {"AB", "AB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdentifyString(IdentifyWords(c.raw, ""), 10, 10), c.text) << c.raw;
    std::vector<uint16_t> words(256, 0);
    words[27] = 0x4142; // "AB", not "BA"
    words[28] = 0x4300; // "C" then a zero: the text ends there
    words[29] = 0x4445;
    EXPECT_EQ(IdentifyString(words, 27, 20), "ABC");
}

TEST(IdentifyData, SerialIsAcceptedWhenItStartsOrEndsWithLetterOrDigit)
{
    const struct {
        const char* serial;
        bool accepted;
        const char* stored;
    } cases[] = {
        {"WD-WCAV12345678", true, "WD-WCAV12345678"},           // left-justified
        {"        WD-WCAV12345", true, "        WD-WCAV12345"}, // right-justified
        {"  ABCDEFGH12345678  ", false, ""},                    // neither end
        {"-ABCDEFGH12345678-", false, ""},
        {"", false, ""},
        {"7", true, "7"},
    };
    for (const auto& c : cases) {
        DriveIdentity identity;
        DecodeIdentifyData(IdentifyWords(c.serial, "Model Name"), identity);
        EXPECT_EQ(identity.serial, c.stored) << c.serial;
        // The model comes with an accepted serial only.
        EXPECT_EQ(identity.model, c.accepted ? "Model Name" : "") << c.serial;
    }
}

TEST(IdentifyData, EarlierSerialAndShortDataStoreNothing)
{
    DriveIdentity identity{"old model", "OLD"};
    DecodeIdentifyData(IdentifyWords("NEW", "new model"), identity);
    EXPECT_EQ(identity.serial, "OLD");
    EXPECT_EQ(identity.model, "old model");

    DriveIdentity empty;
    std::vector<uint16_t> words = IdentifyWords("NEW", "new model");
    words.resize(255);
    DecodeIdentifyData(words, empty);
    EXPECT_TRUE(empty.serial.empty());
    EXPECT_TRUE(empty.model.empty());
}

// A descriptor-like buffer: 40 bytes of fixed fields, then the string at offset 40.
std::vector<unsigned char> Descriptor(const std::string& text, bool terminated = true)
{
    std::vector<unsigned char> bytes(40 + text.size() + (terminated ? 1 : 0), 0);
    std::copy(text.begin(), text.end(), bytes.begin() + 40);
    return bytes;
}

TEST(DescriptorStrings, HexadecimalPlainSwappedAndTrimmed)
{
    const struct {
        std::string raw;
        bool swap;
        std::string text;
    } cases[] = {
        {"4D5A3132", false, "MZ12"},
        {"4D5A3132", true, "ZM21"},
        {"4d5a3132", false, "MZ12"},   // lower-case digits
        {"4D5A313", false, "MZ1"},     // a trailing single digit is dropped
        {"4 ", false, "@"},            // white space is the digit 0
        {"4D01", false, "4D01"},       // 0x01 is not printable: read as plain text
        {"2020", false, "  "},         // all white space stays
        {"41004242", false, "A"},      // a zero byte ends the text
        {"WD-WMAZ1234", false, "WD-WMAZ1234"},
        {"WD-WMAZ1234", true, "DWW-AM1Z32"}, // eleven characters swapped keep ten
        {"  XYZ  ", false, "XYZ"},
        {"  XY Z ", true, "YXZ"},      // odd length: the last blank trades places with the terminator
        {"AB\x01" "CD", false, ""},    // a control character empties the text
        {"AB\x7F", true, ""},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> bytes = Descriptor(c.raw);
        EXPECT_EQ(FlipIdentifyString(bytes.data(), bytes.size(), 40, c.swap), c.text)
            << "'" << c.raw << "' swap " << c.swap;
    }
}

TEST(DescriptorStrings, OffsetsOutsideTheReplyGiveNothing)
{
    const std::vector<unsigned char> bytes = Descriptor("SERIAL");
    EXPECT_EQ(FlipIdentifyString(bytes.data(), bytes.size(), 0, false), "");
    EXPECT_EQ(FlipIdentifyString(bytes.data(), bytes.size(), bytes.size(), false), "");
    EXPECT_EQ(FlipIdentifyString(bytes.data(), bytes.size(), 0xFFFFFFF0, false), "");
    // Only the bytes the device returned count: a string cut by the reply's end ends there.
    EXPECT_EQ(FlipIdentifyString(bytes.data(), 43, 40, false), "SER");
    const std::vector<unsigned char> open = Descriptor("OPEN", false);
    EXPECT_EQ(FlipIdentifyString(open.data(), open.size(), 40, false), "OPEN");
    EXPECT_EQ(FlipIdentifyString(nullptr, 100, 40, false), "");
}

// ---- the fixture drives ----

class FixtureDrives : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RawDevice::RunningOnWine());
        ASSERT_NE(RawDevice::Manifest(), nullptr) << "the disk fixtures' manifest (ORVEL_DISK_MANIFEST) is not loaded";
    }
    void TearDown() override
    {
        RawDevice::SetFaultHook({});
        RawDevice::UseManifest(saved_);
    }

    std::shared_ptr<const DiskManifest> saved_ = RawDevice::Manifest();
};

TEST_F(FixtureDrives, ModelAndSerialOfEachDrive)
{
    const struct {
        int disk;
        bool smart;
        const char* model;
        const char* serial;
    } cases[] = {
        {2, true, "ORVEL MBR DISK", "OMBR0002"},   // ATA identify data
        {3, false, "ORVEL GPT DISK", "OGPT0003"},  // no SMART: the descriptor, serial pairs swapped back
        {6, false, "ORVEL USB DISK", ""},          // a USB disk gives no serial
        {7, true, "ORVEL GPT BACKUP", "OGPB0007"}, // identify packet device
        {8, false, "ORVEL BROKEN GPT", "OGPX0008"}, // descriptor serial in hexadecimal
        {1, false, "", ""},                        // no such drive
    };
    for (const auto& c : cases) {
        const std::wstring path = L"\\\\.\\PhysicalDrive" + std::to_wstring(c.disk);
        DriveIdentity identity;
        EXPECT_EQ(ReadSmartIdentify(path, identity), c.smart) << c.disk;
        std::wstring model, serial;
        GetDiskId(path, model, serial);
        EXPECT_EQ(ToNarrow(model), c.model) << c.disk;
        EXPECT_EQ(ToNarrow(serial), c.serial) << c.disk;
    }
    DriveIdentity usb;
    EXPECT_FALSE(QueryStorageProperty(L"\\\\.\\PhysicalDrive6", usb));
    EXPECT_EQ(usb.model, "ORVEL USB DISK");
}

TEST_F(FixtureDrives, OneDriveNeverReportsAnotherDrivesSerial)
{
    std::wstring model, serial;
    GetDiskId(L"\\\\.\\PhysicalDrive2", model, serial);
    ASSERT_EQ(serial, L"OMBR0002");
    // The next drive answers its identify request with a reply header only, and has no descriptor.
    RawDevice::SetFaultHook([](RawOperation operation, const std::wstring& device,
                               DWORD code) -> std::optional<RawFault> {
        if (device != L"\\\\.\\PhysicalDrive4" || operation != RawOperation::Control)
            return std::nullopt;
        if (code == SMART_RCV_DRIVE_DATA)
            return RawFault{0, 16};
        if (code == IOCTL_STORAGE_QUERY_PROPERTY)
            return RawFault{ERROR_NOT_SUPPORTED, 0};
        return std::nullopt;
    });
    DriveIdentity identity;
    EXPECT_FALSE(ReadSmartIdentify(L"\\\\.\\PhysicalDrive4", identity));
    GetDiskId(L"\\\\.\\PhysicalDrive4", model, serial);
    EXPECT_EQ(model, L"");
    EXPECT_EQ(serial, L"");
}

TEST_F(FixtureDrives, ShortDescriptorGivesNoStrings)
{
    // A reply that ends inside the descriptor's fixed fields holds no usable offsets.
    RawDevice::SetFaultHook([](RawOperation operation, const std::wstring&, DWORD code) -> std::optional<RawFault> {
        if (operation == RawOperation::Control && code == IOCTL_STORAGE_QUERY_PROPERTY)
            return RawFault{0, 30};
        return std::nullopt;
    });
    DriveIdentity identity;
    EXPECT_FALSE(QueryStorageProperty(L"\\\\.\\PhysicalDrive3", identity));
    EXPECT_EQ(identity.model, "");
}

TEST_F(FixtureDrives, RefusedSmartSerialIsNotReplacedByTheDescriptor)
{
    // A drive whose identify serial is blank: the SMART answer counts, and the descriptor (which
    // would give a model) is not asked.
    auto manifest = std::make_shared<DiskManifest>(*saved_);
    for (ManifestDisk& disk : manifest->disks) {
        if (disk.number == 2) {
            disk.serial = "";
            disk.hasDescriptorSerial = true;
            disk.descriptorSerial = "DESCRIPTOR";
        }
    }
    RawDevice::UseManifest(manifest);
    std::wstring model = L"x", serial = L"x";
    GetDiskId(L"\\\\.\\PhysicalDrive2", model, serial);
    EXPECT_EQ(model, L"");
    EXPECT_EQ(serial, L"");
    DriveIdentity identity;
    EXPECT_TRUE(QueryStorageProperty(L"\\\\.\\PhysicalDrive2", identity));
    EXPECT_EQ(identity.serial, "EDCSIRTPRO");
}

} // namespace
