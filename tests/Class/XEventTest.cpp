/*
 * Checks the event log that XEvent keeps in the AppLog folder of the working directory: the exact
 * record text, the cut of overlong records, the removal of old logs and the file's name. A log is
 * called "-Started" while its object lives; the destructor adds the closing record and renames it
 * to "-Finished". The tests therefore create XEvent in an inner block and read the file after it.
 * Two child programs cover a normal exit and a process ended from within without cleanup.
 */
#include <gtest/gtest.h>

#include "Class/XEvent.h"
#include "Class/XLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <random>
#include <regex>

namespace {

// Matches times such as 2024-01-31-10:20:30:123. The first 19 characters reach to the second,
// which is the part the tests compare with file names.
const std::string kTime = R"(\d{4}-\d\d-\d\d-\d\d:\d\d:\d\d:\d{3})";
// The six groups, year to second, let a test rebuild the start time in the form the records use.
const std::regex kFinishedName(R"(Orvel-(\d{4})-(\d\d)-(\d\d)-(\d\d)-(\d\d)-(\d\d)-Finished\.log)");

// The event log's text after its byte-order mark, as 8-bit text (the tests write ASCII only).
std::string EventText(const std::string& bytes)
{
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        // Low byte first, so 0x41 0x00 becomes "A". The casts to unsigned char keep bytes from
        // 0x80 up from being sign-extended into the upper bits.
        const unsigned unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        text.push_back(unit < 128 ? static_cast<char>(unit) : '#');
    }
    return text;
}

std::wstring ScratchFor(const char* suffix)
{
    return MakeScratchDir(std::wstring(L"XEvent-") + std::wstring(suffix, suffix + strlen(suffix)));
}

TEST(XEvent, FileHasByteOrderMarkAndExactRecords)
{
    const std::wstring scratch = ScratchFor("records");
    {
        // Declared before the XEvent, so it is destroyed after it: the log is closed while the
        // scratch folder is still the working directory.
        CurrentDirectoryScope inScratch(scratch);
        XEvent events;
        // The record shows only the file name of the path, the line number padded to four places
        // ("  42"), the title as given, four numbers, and the format filled in as "Files 12 of
        // C:\".
        events.Write(EventCategoryBackup, 1, EventFinished, LogLevelError, L"C:\\work\\Util\\Job.cpp", 42,
                     L"Backup::Run", L"Backup Finished\n", L"Files %d of %s\n", 12, L"C:\\");
        EXPECT_EQ(events.SessionLogs().size(), 0u);
    }
    const std::vector<std::wstring> names = ListNames(scratch + L"\\AppLog");
    ASSERT_EQ(names.size(), 1u);
    const std::string name(names[0].begin(), names[0].end());
    std::smatch nameParts;
    ASSERT_TRUE(std::regex_match(name, nameParts, kFinishedName)) << name;

    const std::string bytes = ReadFileBytes(scratch + L"\\AppLog\\" + names[0]);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(bytes.size() % 2, 0u);
    const std::string text = EventText(bytes);
    // Line numbers in XEvent.cpp are matched loosely, as they shift whenever that file is edited.
    // The third number is 0 in the started record and 1 in the finished one.
    const std::regex records(
        kTime + R"( \[\[XEvent::CreateLogFile @ XEvent\.cpp:[ \d]{4}\]\]   \|EventLog Started\n\|0\|1\|0\|4\|EventLog Started\n\|\r\n)" +
        kTime + R"( \[\[Backup::Run @ Job\.cpp:  42\]\]   \|Backup Finished\n\|2\|1\|1\|0\|Files 12 of C:\\\n\|\r\n)" +
        kTime + R"( \[\[XEvent::CloseLogFile @ XEvent\.cpp:[ \d]{4}\]\]   \|EventLog Finished\n\|0\|1\|1\|4\|EventLog Finished\n\|\r\n)");
    EXPECT_TRUE(std::regex_match(text, records)) << text;

    // The name carries the start time, the time of the first record.
    const std::string started = nameParts[1].str() + "-" + nameParts[2].str() + "-" + nameParts[3].str() + "-" +
                                nameParts[4].str() + ":" + nameParts[5].str() + ":" + nameParts[6].str();
    const std::string firstRecordSecond = text.substr(0, 19);
    // Comparing text works as comparing times because the fields have fixed widths and run from
    // year to second. Equality isn't required, since the second may change between naming the file
    // and writing the record.
    EXPECT_LE(started, firstRecordSecond);
}

TEST(XEvent, OverlongRecordIsCutButStillEndsWithItsBar)
{
    const std::wstring scratch = ScratchFor("overlong");
    {
        CurrentDirectoryScope inScratch(scratch);
        XEvent events;
        const std::wstring longText(5000, L'y');
        events.Write(EventCategoryApplication, 1, EventStarted, LogLevelError, L"x.cpp", 1, L"F", L"Title\n", L"%s",
                     longText.c_str());
    }
    const std::vector<std::wstring> names = ListNames(scratch + L"\\AppLog");
    ASSERT_EQ(names.size(), 1u);
    const std::string text = EventText(ReadFileBytes(scratch + L"\\AppLog\\" + names[0]));
    const size_t begin = text.find("|Title\n");
    ASSERT_NE(begin, std::string::npos);
    const size_t end = text.find("|\r\n", begin);
    ASSERT_NE(end, std::string::npos);
    // The record begins right after the end of the one before it, the started record. Counted from
    // there through its own "|\r\n" it is 3999 characters long, however long the text was.
    const size_t recordStart = text.rfind("|\r\n", begin) + 3;
    EXPECT_EQ(end + 3 - recordStart, 3999u);
    EXPECT_NE(text.find("EventLog Finished\n|\r\n", end), std::string::npos);
}

TEST(XEvent, PruneKeepsThe31NewestByNameAndSkipsFolders)
{
    const std::wstring scratch = ScratchFor("prune");
    const std::wstring appLog = scratch + L"\\AppLog";
    CreateDirectoryW(appLog.c_str(), nullptr);
    std::vector<std::wstring> earlier;
    for (int i = 0; i < 40; ++i) {
        wchar_t name[64];
        // Days run to 28 and then the month changes: i = 27 gives 01-28, i = 28 gives 02-01, i =
        // 39 gives 02-12. So the names sort in the order of i, whichever suffix they end in.
        swprintf(name, 64, L"Orvel-2010-%02d-%02d-10-00-00-%ls.log", 1 + i / 28, 1 + i % 28,
                 i % 2 ? L"Finished" : L"Started");
        earlier.push_back(name);
    }
    // Written in a random order, so the file system's own order can't help.
    std::vector<std::wstring> shuffled = earlier;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const std::wstring& name : shuffled)
        ASSERT_TRUE(WriteFileBytes(appLog + L"\\" + name, "x"));
    // A folder named like the newest log, and a file of another name.
    ASSERT_TRUE(CreateDirectoryW((appLog + L"\\Orvel-2099-01-01-00-00-00-Finished.log").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(appLog + L"\\Other.log", "x"));

    std::wstring ownName;
    {
        CurrentDirectoryScope inScratch(scratch);
        XEvent events;
        // The list holds the 40 earlier logs, newest first, even though some are already deleted.
        // The folder, Other.log and the object's own log are not in it.
        ASSERT_EQ(events.SessionLogs().size(), 40u);
        for (size_t i = 0; i < 40; ++i)
            EXPECT_EQ(events.SessionLogs()[i].name, earlier[39 - i]) << i;
        ownName = events.StartedPath().substr(appLog.size() + 1);
        // 12 is the length of "-Started.log"; only that ending changes when the log is closed.
        EXPECT_EQ(events.FinishedPath(), appLog + L"\\" + ownName.substr(0, ownName.size() - 12) + L"-Finished.log");
        // 31 kept logs, the folder, Other.log and the log now being written.
        EXPECT_EQ(ListNames(appLog).size(), 31u + 1 + 1 + 1);
    }

    // 40 logs less the 31 kept leaves 9 to go: those of 2010-01-01 to 2010-01-09.
    std::vector<std::wstring> expected(earlier.begin() + 9, earlier.end());
    expected.push_back(L"Orvel-2099-01-01-00-00-00-Finished.log");
    expected.push_back(L"Other.log");
    expected.push_back(ownName.substr(0, ownName.size() - 12) + L"-Finished.log");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListNames(appLog), expected);
}

ORVEL_TEST_CHILD(event_exit_child)
{
    // Long enough for the start time in the name to differ from the exit time.
    Sleep(1100);
    return 0;
}

ORVEL_TEST_CHILD(event_killed_child)
{
    // Ends the process at once, without destructors, so nothing closes or renames the log. The
    // code 3 tells the parent that this call, not the return, ended it.
    TerminateProcess(GetCurrentProcess(), 3);
    return 0;
}

TEST(XEvent, NormalExitRenamesToFinishedWithTheStartTime)
{
    const std::wstring scratch = ScratchFor("child-exit");
    // Keeps the child in the scratch folder; without an Options.cfg it would move to the folder of
    // its executable and write AppLog there.
    ASSERT_TRUE(WriteFileBytes(scratch + L"\\Options.cfg", ""));
    ASSERT_EQ(RunChild("event_exit_child", scratch), 0);
    const std::vector<std::wstring> names = ListNames(scratch + L"\\AppLog");
    ASSERT_EQ(names.size(), 1u);
    const std::string name(names[0].begin(), names[0].end());
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(name, parts, kFinishedName)) << name;
    const std::string text = EventText(ReadFileBytes(scratch + L"\\AppLog\\" + names[0]));
    const std::string started = parts[1].str() + "-" + parts[2].str() + "-" + parts[3].str() + "-" +
                                parts[4].str() + ":" + parts[5].str() + ":" + parts[6].str();
    const size_t finished = text.find("|EventLog Finished\n|0|1|1|4|");
    ASSERT_NE(finished, std::string::npos);
    const size_t lastRecord = text.rfind("|\r\n", finished) + 3;
    EXPECT_LE(started, text.substr(0, 19));
    // Strictly less, thanks to the child's sleep of more than a second: a name made from the exit
    // time would equal the closing record's time and fail here.
    EXPECT_LT(started, text.substr(lastRecord, 19));
}

TEST(XEvent, ProcessEndedWithoutExitKeepsStartedName)
{
    const std::wstring scratch = ScratchFor("child-killed");
    ASSERT_TRUE(WriteFileBytes(scratch + L"\\Options.cfg", ""));
    ASSERT_EQ(RunChild("event_killed_child", scratch), 3);
    const std::vector<std::wstring> names = ListNames(scratch + L"\\AppLog");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(std::string(names[0].begin(), names[0].end()),
                                 std::regex(R"(Orvel-\d{4}(-\d\d){5}-Started\.log)")));
}

} // namespace
