/*
 * Feeds CreateJunction a directory and a reparse text joined by a colon, then checks the bytes
 * that reach the device layer, the directory left on disk and the log. For valid input,
 * MountPointData builds the bytes of a junction and ReparseTextOf turns them into text, which
 * CreateJunction must turn back into the same bytes. A ReparsePointScope puts a recorder in place
 * of the system's layer while it is in scope, so most cases set no real junction. The last test
 * also runs once against the real layer.
 */
#include <gtest/gtest.h>

#include "Platform/RawDevice.h"
#include "Platform/ReparsePoint.h"
#include "Util/Restore/JunctionText.h"
#include "Util/Restore/RestoreJunction.h"
#include "Util/Scan/ScanCompare.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingReparsePoints.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Cuts each wide character down to a single byte, so it is right only for ASCII text.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// The failure value has all bits set, the directory bit among them, so it must be ruled out before
// that bit is tested.
bool DirectoryExists(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The reparse data of a junction to `target` as Windows stores it: the mount point's header, then
// the substitute name "\??\<target>" and the print name, each followed by a terminator.
std::vector<BYTE> MountPointData(const std::wstring& target)
{
    const std::wstring substitute = L"\\??\\" + target;
    const uint16_t substituteBytes = static_cast<uint16_t>(substitute.size() * 2);
    const uint16_t printBytes = static_cast<uint16_t>(target.size() * 2);
    // Counts the four 16-bit offset and length fields (8 bytes), both names and a 2-byte
    // terminator after each. For C:\target the names take 26 and 18 bytes, giving 8 + 26 + 2 + 18
    // + 2 = 56, and 64 bytes with the 8 in front.
    const uint16_t dataLength = static_cast<uint16_t>(8 + substituteBytes + 2 + printBytes + 2);
    // Filled with zeros, so the terminators need no writing of their own.
    std::vector<BYTE> data(8 + dataLength, 0);
    const uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
    // In order: data length, reserved, then offset and length of the substitute name and of the
    // print name. Offsets count from byte 16, where the names begin, so the print name starts just
    // past the first terminator.
    const uint16_t header[] = {dataLength, 0, 0, substituteBytes, static_cast<uint16_t>(substituteBytes + 2),
                               printBytes};
    std::memcpy(&data[0], &tag, 4);
    std::memcpy(&data[4], header, sizeof(header));
    std::memcpy(&data[16], substitute.data(), substituteBytes);
    std::memcpy(&data[16 + substituteBytes + 2], target.data(), printBytes);
    return data;
}

// The reparse text the change scan makes of that data.
std::wstring ReparseTextOf(const std::vector<BYTE>& data)
{
    std::wstring text;
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(BuildReparseText(data.data(), data.size(), text));
    return text;
}

class RestoreJunction : public ::testing::Test {
protected:
    void SetUp() override { scratch_ = MakeScratchDir(L"RestoreJunction"); }

    std::wstring scratch_;
};

TEST(JunctionText, ParseULongTakesWholeDecimalNumbersOnly)
{
    // 4294967295 is the largest 32-bit value and 4294967296 is one too many. Leading zeros are
    // accepted; signs, spaces, hex and empty text are not.
    const struct {
        const wchar_t* text;
        bool parsed;
        uint32_t value;
    } cases[] = {
        {L"0", true, 0},           {L"2684354563", true, 2684354563u}, {L"4294967295", true, 4294967295u},
        {L"00012", true, 12},      {L"4294967296", false, 0},          {L"99999999999", false, 0},
        {L"", false, 0},           {L"12a", false, 0},                 {L"a12", false, 0},
        {L" 1", false, 0},         {L"1 ", false, 0},                  {L"-1", false, 0},
        {L"+1", false, 0},         {L"0x10", false, 0},                {L"1.5", false, 0},
    };
    for (const auto& c : cases) {
        // An arbitrary start value, to show that a refused text leaves the output untouched.
        uint32_t value = 77;
        EXPECT_EQ(ParseULong(c.text, value), c.parsed) << Narrow(c.text);
        EXPECT_EQ(value, c.parsed ? c.value : 77u) << Narrow(c.text);
    }
}

TEST_F(RestoreJunction, AWellFormedTextSetsTheMountPointItDescribes)
{
    const std::vector<BYTE> data = MountPointData(L"C:\\target folder");
    const std::wstring text = ReparseTextOf(data);
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing directory" : "a new directory");
        const std::wstring directory = scratch_ + (existing ? L"\\existing" : L"\\new");
        if (existing) {
            ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
        }
        // A new recorder for each pass, so the single call counted below belongs to this pass. It
        // is declared before the scope and so outlives it.
        RecordingReparsePoints recorder;
        ReparsePointScope layer(recorder);
        LogCapture log(scratch_ + L"\\set.log");
        // The target's own drive colon comes later in the text and must not be taken for the
        // separator.
        EXPECT_TRUE(CreateJunction(directory + L":" + text));
        const std::string logged = Joined(log.Messages());
        EXPECT_NE(logged.find("Restore Junction Dir: " + Narrow(directory)), std::string::npos) << logged;
        EXPECT_NE(logged.find("Restore Junction Dest: " + Narrow(text)), std::string::npos) << logged;
        // The message must appear exactly when the directory was there before.
        EXPECT_EQ(logged.find("Directory Path Exists: " + Narrow(directory)) != std::string::npos, existing)
            << logged;
        const auto calls = recorder.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].length, data.size()) << "the data length plus 8";
        EXPECT_EQ(calls[0].bytes, data);
        EXPECT_TRUE(DirectoryExists(directory));
    }
}

TEST_F(RestoreJunction, BadTextsReachNoDeviceCallAndMakeNothing)
{
    const std::wstring names = L"\\??\\C:\\t|C:\\t||";
    // Each row breaks one thing in the valid text tested below. With data length 30 the print name
    // ends at 8 + 18 + 8 = 34, past the data. With 16377 the whole is 16385 bytes, one over the
    // 16384 Windows allows. The non-number has a letter O in place of the zero.
    const struct {
        const char* what;
        std::wstring reparseText;
    } cases[] = {
        {"three fields", L"?|2684354563|40|"},
        {"ten fields", L"?|2684354563|40|0|0|16|18|8|0|\\??\\C:\\t||"},
        {"a field too many", L"?|2684354563|40|0|0|16|18|8|0|" + names + L"|"},
        {"text after the last field", L"?|2684354563|40|0|0|16|18|8|0|" + names + L"x"},
        {"an offset past the buffer", L"?|2684354563|40|0|60000|16|18|8|0|" + names},
        {"a name past the data length", L"?|2684354563|30|0|0|16|18|8|0|" + names},
        {"a data length past the buffer", L"?|2684354563|16377|0|0|16|18|8|0|" + names},
        {"a length that disagrees with its name", L"?|2684354563|40|0|0|14|18|8|0|" + names},
        {"a non-number", L"?|2684354563|4O|0|0|16|18|8|0|" + names},
        {"a negative number", L"?|2684354563|40|0|0|16|18|-8|0|" + names},
        {"a 16-bit field out of range", L"?|2684354563|40|65536|0|16|18|8|0|" + names},
        {"a symbolic link's tag", L"?|2684354572|40|0|0|16|18|8|0|" + names},
        {"no question mark", L"!|2684354563|40|0|0|16|18|8|0|" + names},
        {"an empty text", L""},
    };
    // The well-formed text these are broken from, to show the table breaks only what it says.
    {
        RecordingReparsePoints recorder;
        ReparsePointScope layer(recorder);
        EXPECT_TRUE(CreateJunction(scratch_ + L"\\good:?|2684354563|40|0|0|16|18|8|0|" + names));
        EXPECT_EQ(recorder.Calls().size(), 1u);
    }
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new name for each case, so a directory left by one can't affect the check of another.
        const std::wstring directory = scratch_ + L"\\bad" + std::to_wstring(++number);
        RecordingReparsePoints recorder;
        ReparsePointScope layer(recorder);
        LogCapture log(scratch_ + L"\\bad.log");
        EXPECT_FALSE(CreateJunction(directory + L":" + c.reparseText));
        EXPECT_TRUE(recorder.Calls().empty());
        EXPECT_FALSE(DirectoryExists(directory));
        EXPECT_NE(Joined(log.Messages()).find("Junction text refused"), std::string::npos);
    }
    RecordingReparsePoints recorder;
    ReparsePointScope layer(recorder);
    // These two break the argument as a whole and not the reparse text: one lacks the colon and
    // question mark that start it, the other has nothing in front of them.
    EXPECT_FALSE(CreateJunction(scratch_ + L"\\nomark\\??\\C:\\t")) << "no junction mark";
    EXPECT_FALSE(CreateJunction(L":?|2684354563|40|0|0|16|18|8|0|" + names)) << "no directory";
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST_F(RestoreJunction, AReparsePointThatCantBeSetLeavesNoDirectoryBehind)
{
    const std::wstring text = ReparseTextOf(MountPointData(L"C:\\target"));
    {
        // Records each call and then fails it with this error, so both attempts below are still
        // counted.
        RecordingReparsePoints refusing(ERROR_ACCESS_DENIED);
        ReparsePointScope layer(refusing);
        const std::wstring made = scratch_ + L"\\refused";
        const std::wstring existing = scratch_ + L"\\kept";
        ASSERT_TRUE(CreateDirectoryW(existing.c_str(), nullptr));
        LogCapture log(scratch_ + L"\\refused.log");
        EXPECT_FALSE(CreateJunction(made + L":" + text));
        EXPECT_FALSE(DirectoryExists(made)) << "made here, removed again";
        EXPECT_FALSE(CreateJunction(existing + L":" + text));
        EXPECT_TRUE(DirectoryExists(existing)) << "someone else's stays";
        EXPECT_EQ(refusing.Calls().size(), 2u);
        EXPECT_NE(Joined(log.Messages()).find("Set Junction failed DeviceIO: " + Narrow(made) + " to " + Narrow(text)),
                  std::string::npos);
    }
    // The system's own layer.
    const std::wstring directory = scratch_ + L"\\system";
    LogCapture log(scratch_ + L"\\system.log");
    // The refusing layer went out of scope with the block above, so this call reaches the system.
    const bool set = CreateJunction(directory + L":" + text);
    const std::string logged = Joined(log.Messages());
    // Wine is expected to refuse the junction, and the cleanup rule is the same there: no
    // directory is left behind.
    if (RawDevice::RunningOnWine()) {
        EXPECT_FALSE(set);
        EXPECT_FALSE(DirectoryExists(directory));
        EXPECT_NE(logged.find("junctions can't be created on this system"), std::string::npos) << logged;
        EXPECT_NE(logged.find("Set Junction failed DeviceIO: " + Narrow(directory)), std::string::npos) << logged;
    } else {
        EXPECT_TRUE(set) << logged;
        // Attributes are read from the junction itself, not from its target, so C:\target does not
        // need to exist.
        EXPECT_NE(GetFileAttributesW(directory.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
        // Removes only the junction and leaves its target alone.
        RemoveDirectoryW(directory.c_str());
    }
}

} // namespace
