/*
 * Saves and loads the options through a real Options.cfg archive and checks what is read, what is
 * refused and what stays at its default. The text is a header followed by one bracketed value per
 * line, and the position of a line decides which field it sets. Most tests take a list of
 * non-default lines, shorten or change it, write it as an archive and load it into a new object.
 * Loading also sets the log's detail level and passes start settings to the shell port, so the
 * fixture restores the first and records the second.
 */
#include <gtest/gtest.h>

#include "Class/ConfigArchive.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Base/ShellPort.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cstring>
#include <ctime>
#include <array>
#include <string>
#include <vector>

namespace {

// Records the start settings each load applies.
class RecordingShell final : public ShellPort {
public:
    void ProgressLine(const wchar_t*, int64_t, bool) override {}
    void StatusText(const wchar_t*) override {}
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar, BarCommand, uint64_t) override {}
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t startWithWindows, uint8_t xpMode, uint8_t useScheduledTasks,
                       uint8_t desktopShortcut) override
    {
        // One entry per call, in the order start with Windows, XP mode, scheduled tasks, desktop
        // shortcut. The tests compare whole entries, so the order is part of their expectations.
        applied.push_back({startWithWindows, xpMode, useScheduledTasks, desktopShortcut});
        return 1;
    }
    std::vector<std::array<uint8_t, 4>> applied;
};

class XOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch_ = MakeScratchDir(L"Options-" + std::wstring(info->name(), info->name() + strlen(info->name())));
        // The options are saved and loaded without a path being given, so the scratch directory
        // has to be the current one before a test touches them.
        scope_ = std::make_unique<CurrentDirectoryScope>(scratch_);
        detailed_ = g_Log.detailed;
        InstallShellPort(&shell_);
    }
    void TearDown() override
    {
        // The installed port points at a member of this fixture, so it must be taken out before
        // the fixture is destroyed.
        InstallShellPort(nullptr);
        scope_.reset();
        g_Log.detailed = detailed_;
    }
    void WriteText(const std::string& text)
    {
        // The size includes the terminating zero, so even an empty text makes an archive member of
        // one byte.
        ASSERT_TRUE(WriteConfigArchive(scratch_ + L"\\Options.cfg", text.c_str(), text.size() + 1, kConfigWriteLimit,
                                       kOptionsArchiveRoom, kArchivePassword));
    }
    std::wstring scratch_;
    std::unique_ptr<CurrentDirectoryScope> scope_;
    uint8_t detailed_ = 1;
    RecordingShell shell_;
};

// Lines whose values all differ from the defaults.
std::vector<std::string> NonDefaultLines()
{
    // Index 0 is the header, 11 the debug flag, 16 the stored size, 17 the drive list and 18 the
    // schedule. The lines from 19 on are optional in a file. Tests address lines by these indexes,
    // so inserting one shifts them all.
    return {"<OPTIONSINFO>", "<0>", "<1>", "<0>", "<1>", "<1>", "<0>", "<0>", "<0>", "<0>", "<0>", "<1>",
            "<11>", "<12>", "<13>", "<14>", "<15>", "<D:\\|>", "<0:0:23:59:30>", "<1>", "<0>", "<0>", "<1>",
            "<0>", "<0>", "<7>"};
}

std::string Join(const std::vector<std::string>& lines, size_t count)
{
    std::string text;
    // The count must not exceed the number of lines, as it isn't checked. The last line gets its
    // line break too.
    for (size_t i = 0; i < count; ++i)
        text += lines[i] + "\n";
    return text;
}

TEST_F(XOptionsTest, DefaultTextAndRoundTrip)
{
    XOptions options;
    const SYSTEMTIME& t = options.scheduleTime;
    // The default time lies in the night, from 22:00 to 5:59, and varies, so the expected text
    // below is built from the object's own values.
    EXPECT_TRUE(t.wHour >= 22 || t.wHour <= 5) << t.wHour;
    EXPECT_LT(t.wMinute, 60);
    EXPECT_LT(t.wSecond, 60);
    // Numbers are written without padding, so 3:07:09 becomes <0:0:3:7:9>.
    const std::string schedule = "<0:0:" + std::to_string(t.wHour) + ":" + std::to_string(t.wMinute) + ":" +
                                 std::to_string(t.wSecond) + ">\n";
    EXPECT_EQ(options.Text(), "<OPTIONSINFO>\n<1>\n<0>\n<1>\n<0>\n<0>\n<1>\n<1>\n<1>\n<1>\n<1>\n<0>\n<0>\n<0>\n<0>\n"
                              "<0>\n<0>\n<C:\\|>\n" +
                                  schedule + "<0>\n<1>\n<1>\n<0>\n<1>\n<1>\n<0>\n");

    // The largest 32-bit and 64-bit values; going through a signed or narrower type on the way
    // would change them.
    options.storedSize = 4294967295u;
    options.storedCounters[3] = 18446744073709551615ull;
    options.backupDrives = {L"C:\\", L"D:\\"};
    options.debugLogging = 1;
    // Set to the opposite of the option, so the 1 expected after saving can only come from save
    // itself.
    g_Log.detailed = 0;
    EXPECT_EQ(options.save(), 1);
    EXPECT_EQ(g_Log.detailed, 1);
    const std::string text = ReadConfigArchive(scratch_ + L"\\Options.cfg", kConfigReadLimit, kArchivePassword).text;
    EXPECT_NE(text.find("\n<4294967295>\n<C:\\|D:\\|>\n"), std::string::npos) << text;

    XOptions loaded;
    // An impossible hour, because two objects made within one second share their default time.
    // Without it, equal texts wouldn't prove that the schedule was read.
    loaded.scheduleTime.wHour = 99;
    g_Log.detailed = 0;
    EXPECT_EQ(loaded.load(), 1);
    EXPECT_EQ(loaded.Text(), options.Text());
    EXPECT_EQ(loaded.storedSize, 4294967295u);
    EXPECT_EQ(loaded.storedCounters[3], 18446744073709551615ull);
    EXPECT_EQ(loaded.backupDrives, (std::vector<std::wstring>{L"C:\\", L"D:\\"}));
    EXPECT_EQ(g_Log.detailed, 1);
}

TEST_F(XOptionsTest, LineCountDecidesWhichLinesAreRead)
{
    const std::vector<std::string> lines = NonDefaultLines();
    // 19 lines are the fewest that load; 18 are refused, as a later test shows. At 26 every field
    // is present.
    for (size_t count = 19; count <= 26; ++count) {
        SCOPED_TRACE(count);
        WriteText(Join(lines, count));
        XOptions options;
        // The year isn't taken from the file, so loading must leave this value as it is.
        options.scheduleTime.wYear = 2020;
        ASSERT_EQ(options.load(), 1);
        // Lines 1 to 18 always.
        EXPECT_EQ(options.autoUpdate, 0);
        EXPECT_EQ(options.debugLogging, 1);
        EXPECT_EQ(options.storedCounters[0], 11u);
        EXPECT_EQ(options.storedSize, 15u);
        EXPECT_EQ(options.backupDrives, std::vector<std::wstring>{L"D:\\"});
        EXPECT_EQ(options.scheduleTime.wHour, 23);
        EXPECT_EQ(options.scheduleTime.wMinute, 59);
        EXPECT_EQ(options.scheduleTime.wSecond, 30);
        EXPECT_EQ(options.scheduleTime.wYear, 2020);
        // Line 19 needs 21 lines; lines 20 to 23 need 22 lines and must exist.
        EXPECT_EQ(options.privateKeyEncryption, count >= 21 ? 1 : 0);
        EXPECT_EQ(options.useScheduledTasks, count >= 22 ? 0 : 1);
        EXPECT_EQ(options.desktopShortcut, count >= 22 ? 0 : 1);
        // From here on each further line brings in one more field: the 23rd sets this one, the
        // 24th the next, up to the 26th.
        EXPECT_EQ(options.deleteNewFiles, count >= 23 ? 1 : 0);
        EXPECT_EQ(options.storedFlag, count >= 24 ? 0 : 1);
        EXPECT_EQ(options.deleteSafeRestoreFiles, count >= 25 ? 0 : 1);
        EXPECT_EQ(options.storedInt, count >= 26 ? 7 : 0);
    }
}

TEST_F(XOptionsTest, ValueRules)
{
    std::vector<std::string> lines = NonDefaultLines();
    const struct {
        size_t line;
        const char* value;
        const char* field;
        int expected;
    } cases[] = {
        {1, "<5>", "autoUpdate", 1},          {1, "<abc>", "autoUpdate", 0},
        {1, "< -3>", "autoUpdate", 1},        {1, "<0>", "autoUpdate", 0},
        {24, "<10>", "deleteSafeRestoreFiles", 1}, {24, "<", "deleteSafeRestoreFiles", 1},
        {25, "<42>", "storedInt", 0},         {25, "<7>", "storedInt", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.value);
        // Each case changes a copy, so the damage of one doesn't carry over into the next.
        std::vector<std::string> text = lines;
        text[c.line] = c.value;
        WriteText(Join(text, 26));
        XOptions options;
        ASSERT_EQ(options.load(), 1);
        const int actual = std::string(c.field) == "autoUpdate"               ? options.autoUpdate
                           : std::string(c.field) == "deleteSafeRestoreFiles" ? options.deleteSafeRestoreFiles
                                                                              : options.storedInt;
        EXPECT_EQ(actual, c.expected);
    }
    // The empty drive list.
    lines[17] = "<>";
    WriteText(Join(lines, 26));
    XOptions options;
    ASSERT_EQ(options.load(), 1);
    EXPECT_TRUE(options.backupDrives.empty());
    options.save();
    const std::string text = ReadConfigArchive(scratch_ + L"\\Options.cfg", kConfigReadLimit, kArchivePassword).text;
    EXPECT_NE(text.find("\n<>\n"), std::string::npos);
}

TEST_F(XOptionsTest, FilesThatDontLoadChangeNothingAndSayWhy)
{
    const std::wstring logPath = scratch_ + L"\\job.log";
    struct Case {
        const char* what;
        std::string content; // empty: no file
        bool archive;
        std::vector<std::string> messages;
        bool applied = false; // the defaults' start settings
    } cases[] = {
        {"missing", "", false, {"Options File does not exist."}, true},
        {"corrupt", "not an archive", false, {"Options File was corrupt reseting to defaults."}},
        {"empty member", "", true,
         {"Unzip Options", "Unzip Options Completed", "Options Parse", "Wrong number of Expected Tokens Read 0"}},
        {"18 lines", Join(NonDefaultLines(), 18), true,
         {"Unzip Options", "Unzip Options Completed", "Options Parse", "Wrong number of Expected Tokens Read 18"}},
        {"wrong header", "<OPTIONS>\n" + Join(NonDefaultLines(), 26).substr(14), true,
         {"Unzip Options", "Unzip Options Completed", "Options Parse"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the previous case, so each case loads what it wrote itself or
        // nothing.
        DeleteFileW((scratch_ + L"\\Options.cfg").c_str());
        if (c.archive) {
            WriteText(c.content);
        } else if (!c.content.empty()) {
            ASSERT_TRUE(WriteFileBytes(scratch_ + L"\\Options.cfg", c.content));
        }
        XOptions options;
        // Taken from the same object before loading, since another object could have a different
        // default schedule.
        const std::string before = options.Text();
        LogCapture capture(logPath);
        // Cleared right before the load, so what is recorded afterwards comes from this load.
        shell_.applied.clear();
        EXPECT_EQ(options.load(), 0);
        EXPECT_EQ(capture.Messages(), c.messages);
        if (c.applied) {
            ASSERT_EQ(shell_.applied.size(), 1u);
            // The defaults are start with Windows, no XP mode, scheduled tasks and a desktop
            // shortcut. They are applied when the file is missing, but not when it is there and
            // can't be used.
            EXPECT_EQ(shell_.applied[0], (std::array<uint8_t, 4>{1, 0, 1, 1}));
        } else {
            EXPECT_TRUE(shell_.applied.empty());
        }
        EXPECT_EQ(options.Text(), before);
    }
}

TEST_F(XOptionsTest, LoadAppliesTheLoadedStartSettings)
{
    std::vector<std::string> lines = NonDefaultLines();
    lines[3] = "<0>";  // start with Windows
    lines[20] = "<0>"; // scheduled tasks
    lines[21] = "<1>"; // desktop shortcut
    WriteText(Join(lines, 26));
    XOptions options;
    ASSERT_EQ(options.load(), 1);
    ASSERT_EQ(shell_.applied.size(), 1u);
    // The shortcut is the only 1, so a mix-up of the arguments would show. It also differs from
    // the defaults, which would give 1, 0, 1, 1.
    EXPECT_EQ(shell_.applied[0], (std::array<uint8_t, 4>{0, 0, 0, 1}));
}

TEST_F(XOptionsTest, ConstructionsInOneSecondShareTheScheduleTime)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        XOptions a, b;
        // The clock moved on while the two were being built, so they may rightly differ; the pair
        // is dropped and another one tried.
        if (std::time(nullptr) != before)
            continue;
        EXPECT_EQ(a.scheduleTime.wHour, b.scheduleTime.wHour);
        EXPECT_EQ(a.scheduleTime.wMinute, b.scheduleTime.wMinute);
        EXPECT_EQ(a.scheduleTime.wSecond, b.scheduleTime.wSecond);
        return;
    }
}

} // namespace

// A damaged schedule line keeps the default time (the scheduler could never reach 18:75); the
// other fields still load.
TEST_F(XOptionsTest, ScheduleOutOfRangeKeepsTheDefaultTime)
{
    // The schedule is taken or refused as a whole: 18:75:0 must not leave hour 18 behind. The
    // limits themselves, 0:0:0 and 23:59:59, are valid.
    const struct {
        const char* line;
        bool kept;
    } cases[] = {
        {"<0:0:30:10:10>", true}, {"<0:0:18:75:0>", true}, {"<0:0:1:2:60>", true}, {"<0:0:-1:0:0>", true},
        {"<0:0:23:59:59>", false}, {"<0:0:0:0:0>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> lines = NonDefaultLines();
        lines[18] = c.line;
        WriteText(Join(lines, 26));
        XOptions options;
        // A copy, not a reference, because load may change the object's own schedule.
        const SYSTEMTIME before = options.scheduleTime;
        ASSERT_EQ(options.load(), 1);
        EXPECT_EQ(options.autoUpdate, 0);
        EXPECT_EQ(options.backupDrives, (std::vector<std::wstring>{L"D:\\"}));
        if (c.kept) {
            EXPECT_EQ(options.scheduleTime.wHour, before.wHour);
            EXPECT_EQ(options.scheduleTime.wMinute, before.wMinute);
            EXPECT_EQ(options.scheduleTime.wSecond, before.wSecond);
        } else {
            EXPECT_LE(options.scheduleTime.wHour, 23);
            // An accepted schedule must come out again as exactly the line that was read.
            EXPECT_EQ(options.Text().find(std::string(c.line) + "\n") != std::string::npos, true) << options.Text();
        }
    }
}

// A save that can't write the file says so, and the old file stays as it was.
TEST_F(XOptionsTest, FailedSaveReportsZeroAndKeepsTheOldFile)
{
    const std::string old = Join(NonDefaultLines(), 26);
    WriteText(old);
    const std::wstring path = scratch_ + L"\\Options.cfg";
    const std::string before = ReadFileBytes(path);
    {
        // Another program holds the file open without sharing it.
        HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        XOptions options;
        options.autoUpdate = 1;
        EXPECT_EQ(options.save(), 0);
        // Has to be closed before the file is read back below, or that read would be refused as
        // well.
        CloseHandle(held);
    }
    EXPECT_EQ(ReadFileBytes(path), before);
    XOptions options;
    EXPECT_EQ(options.save(), 1);
    // This object holds the defaults, which differ from the non-default lines written first, so a
    // successful save must change the bytes.
    EXPECT_NE(ReadFileBytes(path), before);
}
