/*
 * Pins down when FormatVolume reaches the system's formatter, what it passes on and how the
 * callback's reports become a result. The double replays g_script into the callback and adds each
 * call to g_calls. Both are globals, since a plain function pointer carries no state of its own.
 * SetUp scans the volumes, empties the calls, sets a script that ends in success and only then
 * installs the double. A refusal shows in two ways: a line in the captured log and no recorded
 * call.
 */
#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Class/XRep.h"
#include "Class/XUser.h"
#include "Platform/FormatLayer.h"
#include "Util/Disk/FormatVolume.h"
#include "Base/TextConvert.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

// Formatting a volume through a FormatEx double that records its arguments and drives the callback
// by script, on the scratch volume S: of the disk fixtures; and the layer without a double under
// Wine, where fmifs.dll is missing.
namespace {

struct Report {
    DWORD command;
    DWORD value; // percentage, success byte or line count
};

struct Call {
    // Holds copies of the texts, so a test can read them after the formatter's own arguments are
    // gone.
    std::wstring root, fileSystem, label;
    DWORD media = 0, cluster = 0;
    BOOL quick = FALSE;
};

std::vector<Report> g_script;
std::vector<Call> g_calls;

void WINAPI FormatExDouble(PWCHAR root, DWORD media, PWCHAR fileSystem, PWCHAR label, BOOL quick, DWORD cluster,
                           FormatCallback callback)
{
    // The values follow the field order of Call, not the parameter order: texts first, then media,
    // cluster and quick.
    g_calls.push_back({root, fileSystem, label, media, cluster, quick});
    // Each report points at a local variable that lives only for that one callback. What the
    // callback returns is ignored, so the whole script is always delivered.
    for (const Report& r : g_script) {
        if (r.command == kFormatOutput) {
            const FormatOutputText text = {r.value, "Creating file system structures.\n"};
            callback(r.command, 0, const_cast<FormatOutputText*>(&text));
        } else if (r.command == kFormatDone) {
            // The final report carries a one-byte BOOLEAN, while progress carries a full DWORD.
            // The types must match what the callback reads through the pointer.
            BOOLEAN success = static_cast<BOOLEAN>(r.value);
            callback(r.command, 0, &success);
        } else {
            DWORD value = r.value;
            callback(r.command, 0, &value);
        }
    }
}

// Keeps the trailing backslash that Windows returns, so this name is already a complete root.
std::wstring Guid(wchar_t letter)
{
    wchar_t name[MAX_PATH] = {};
    const wchar_t root[] = {letter, L':', L'\\', 0};
    return GetVolumeNameForVolumeMountPointW(root, name, MAX_PATH) ? name : L"";
}

size_t Count(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

class FormatVolumeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<std::wstring> roots;
        g_Cache.ScanVolumes(roots);
        scratch_ = MakeScratchDir(L"Format-" + ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        g_calls.clear();
        g_script = {{kFormatProgress, 50}, {kFormatDone, 1}};
        SetFormatExDouble(FormatExDouble);
    }
    // The double is process-wide. Clearing it hands later tests the real layer again.
    void TearDown() override { SetFormatExDouble(nullptr); }

    std::wstring scratch_;
};

TEST_F(FormatVolumeFixture, RootLabelAndArguments)
{
    const std::wstring guid = Guid(L'S');
    ASSERT_FALSE(guid.empty());
    const struct {
        std::wstring given, root;
        bool labelled; // Wine reports the label of a drive letter, not of a volume GUID path
    } cases[] = {{L"S:", L"S:\\", true}, {L"s:\\", L"s:\\", true}, {guid, guid, false}};
    for (const auto& c : cases) {
        g_calls.clear();
        EXPECT_TRUE(FormatVolume(c.given)) << ToNarrow(c.given);
        ASSERT_EQ(g_calls.size(), 1u) << ToNarrow(c.given);
        const Call& call = g_calls[0];
        EXPECT_EQ(call.root, c.root);
        EXPECT_EQ(call.media, 12u);
        EXPECT_EQ(call.fileSystem, L"NTFS");
        EXPECT_TRUE(call.quick);
        EXPECT_EQ(call.cluster, 0u);
        if (c.labelled) {
            EXPECT_EQ(call.label, L"ORVEL-S");
        }
    }
}

// Only a final report of success gives true. Without a final report the result is false, yet
// nothing is logged as an error and FormatFailed stays 0.
TEST_F(FormatVolumeFixture, ResultFollowsTheDoneReport)
{
    const struct {
        const char* name;
        std::vector<Report> script;
        bool result;
        size_t errorLines;
    } cases[] = {
        {"progress then success", {{kFormatProgress, 10}, {kFormatProgress, 100}, {kFormatDone, 1}}, true, 0},
        {"output lines then success", {{kFormatOutput, 1}, {kFormatDone, 1}}, true, 0},
        {"failure", {{kFormatProgress, 40}, {kFormatDone, 0}}, false, 1},
        {"no done report", {{kFormatProgress, 40}}, false, 0},
        {"unknown commands only", {{5, 0}, {7, 0}}, false, 0},
    };
    for (const auto& c : cases) {
        g_script = c.script;
        LogCapture capture(scratch_ + L"\\result.log");
        EXPECT_EQ(FormatVolume(L"S:"), c.result) << c.name;
        // The cases run one after another, so the 0 expected after the failure case also shows
        // that each call resets the flag.
        EXPECT_EQ(FormatFailed, c.errorLines == 1 ? 1 : 0) << c.name;
        EXPECT_EQ(Count(capture.Messages(), "Error Formatting S:\\"), c.errorLines) << c.name;
    }
}

TEST_F(FormatVolumeFixture, ProtectedAndUnknownVolumesAreRefused)
{
    // U: holds a local repository; the unused letter is on no disk the cache knows.
    const std::wstring unused = UnusedDriveLetter();
    ASSERT_FALSE(unused.empty());
    for (const std::wstring& volume : {std::wstring(L"U:"), std::wstring(L"O:\\"), unused}) {
        LogCapture capture(scratch_ + L"\\refused.log");
        EXPECT_FALSE(FormatVolume(volume)) << ToNarrow(volume);
        // Exactly one log line per refusal, whichever reason applies.
        EXPECT_EQ(Count(capture.Messages(), "not formatted"), 1u) << ToNarrow(volume);
    }
    EXPECT_TRUE(g_calls.empty());
}

// A volume holding a local repository in a folder (the user's destination, or the one the
// connection in use reads) is never formatted; without them the same volume is.
TEST_F(FormatVolumeFixture, HostFoldersOfLocalRepositoriesAreProtected)
{
    // Entries for another drive or a network host leave S: free. A folder on S: protects the whole
    // volume, whatever the case of its letters and with or without a trailing backslash. The
    // connection in use protects it even when the user's list is empty.
    const struct {
        const char* name;
        std::vector<std::string> destinations;
        std::wstring inUse;
        bool formatted;
    } cases[] = {
        {"no repository on S:", {"T:\\", "127.0.0.9"}, L"", true},
        {"a destination's folder", {"127.0.0.9", "S:\\Backups"}, L"", false},
        {"a destination's folder, another case", {"s:\\backups\\"}, L"", false},
        {"the connection in use", {}, L"S:\\Backups\\VUVOZAVI\\DATA", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        g_User.repositories = c.destinations;
        // A null connection means none is in use, so the case depends on the destination list
        // alone.
        SetCurrentRep(c.inUse.empty() ? nullptr : std::make_shared<XRep>(c.inUse));
        LogCapture capture(scratch_ + L"\\host.log");
        EXPECT_EQ(FormatVolume(L"S:"), c.formatted);
        EXPECT_EQ(g_calls.size(), c.formatted ? 1u : 0u);
        EXPECT_EQ(Count(capture.Messages(), "it holds a local repository"), c.formatted ? 0u : 1u);
    }
    // The fixture's TearDown doesn't touch these two globals. Left set, they would keep S:
    // protected in later tests.
    g_User.repositories.clear();
    SetCurrentRep(nullptr);
}

TEST_F(FormatVolumeFixture, EmptyPathIsAnError)
{
    EXPECT_THROW(FormatVolume(L""), std::out_of_range);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(FormatVolumeFixture, WithoutTheLibraryNothingIsFormatted)
{
    // From here on the real loader is used instead of the double.
    SetFormatExDouble(nullptr);
    // A planted fmifs.dll beside the program and in the working folder: never loaded (it is no
    // library, so loading it would report 193, not "not found").
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring beside = exe;
    // Cuts the program's path after its last backslash: C:\t\tests.exe gives C:\t\fmifs.dll.
    beside = beside.substr(0, beside.find_last_of(L'\\') + 1) + L"fmifs.dll";
    const std::wstring here = CurrentDirectory() + L"\\fmifs.dll";
    ASSERT_TRUE(WriteFileBytes(beside, "not a library"));
    ASSERT_TRUE(WriteFileBytes(here, "not a library"));
    DWORD error = 0;
    EXPECT_EQ(LoadFmifs(error), nullptr);
    // This constant is 126, the number expected in the log below.
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    LogCapture capture(scratch_ + L"\\missing.log");
    EXPECT_FALSE(FormatVolume(L"S:"));
    const std::vector<std::string> messages = capture.Messages();
    EXPECT_EQ(Count(messages, "Error Formatting S:\\"), 1u);
    EXPECT_EQ(Count(messages, "Error: 126"), 1u);
    EXPECT_EQ(Count(messages, "Formatting volumes is not supported here"), 1u);
    // The planted files lie outside the scratch folder, so they are removed by hand.
    DeleteFileW(beside.c_str());
    DeleteFileW(here.c_str());
}

} // namespace
