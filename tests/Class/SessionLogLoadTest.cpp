/*
 * Builds event logs byte by byte, writes them to a scratch folder and checks what LoadSessionLog
 * makes of them. ListSessionLogs has to run first: it enters the files in an XEvent, newest first,
 * and the load then fills one entry chosen by its index. An entry keeps its records as parallel
 * vectors, so the tests compare both the contents and the lengths. Besides well-formed logs they
 * cover damaged ones, a repeated load and a file that is still open for writing.
 */
#include <gtest/gtest.h>

#include "Class/SessionLogs.h"
#include "Class/XEvent.h"
#include "Base/ScopedHandle.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Writes each 16-bit unit low byte first, the order that kMark announces: L'A' becomes 41 00. The
// result contains zero bytes, so it has to be handled by its size and not as a C string.
std::string Utf16(const std::wstring& text)
{
    std::string bytes;
    for (const wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
}

const std::string kMark = "\xFF\xFE";

// One line as the event log writes it.
std::wstring Line(const std::wstring& title, int depth, int phase, const std::wstring& message)
{
    // Seven bars in all: one ends the prefix, one ends each of the six fields after it. A title
    // "Full Backup" with depth 2, phase 1 and message "done" gives "|Full Backup|2|1|1|1|done|"
    // after the prefix. The two constant fields are 1, the value the load test expects in levels
    // and marks.
    return L"2010-05-13 14:22:05 XEvent.cpp 120 [0042] |" + title + L"|" + std::to_wstring(depth) + L"|1|" +
           std::to_wstring(phase) + L"|1|" + message + L"|\r\n";
}

std::wstring Lines(const std::vector<std::wstring>& lines)
{
    std::wstring text;
    for (const std::wstring& line : lines)
        text += line;
    return text;
}

// The vectors run in parallel: index r in each describes the same record. All stay empty for a log
// that must not load.
struct Expected {
    std::vector<std::wstring> titles;
    std::vector<std::wstring> messages;
    std::vector<int32_t> depths;
    std::vector<int32_t> phases;
};

struct Case {
    const char* what;
    // The complete file contents, including the byte-order mark where the case has one.
    std::string bytes;
    bool loaded;
    Expected expected;
};

// Most damaged cases put a good record next to the bad one, so a reader that loses its place after
// the damage fails too. In the bar case the message "a|b|" must come back whole, which means that
// a message ends at the bar before the line end and not at the first bar.
std::vector<Case> Cases()
{
    const std::wstring session = Lines({Line(L"Log Opened", 0, 0, L"Orvel Backup 3.00.003"),
                                        Line(L"Program Started", 1, 0, L"Started by the user"),
                                        Line(L"Full Backup", 2, 0, L"Backup of C:"),
                                        Line(L"Full Backup", 2, 1, L"Finished: 12 files"),
                                        Line(L"Full Backup", 2, 0, L"Backup of D:"),
                                        Line(L"Full Backup", 2, 2, L"Stopped: the repository was lost"),
                                        Line(L"Program Exit", 1, 1, L"Normal exit"),
                                        Line(L"Log Closed", 0, 1, L"")});
    const std::wstring good = Line(L"Program Started", 1, 0, L"good");
    // The 6000-character message takes 12,000 bytes. The record is expected to be dropped as a
    // whole, with the good ones on both sides kept.
    const std::wstring overLong = Line(L"Huge", 2, 0, std::wstring(6000, L'x'));
    // The table uses only the first 30 characters, which end right after "XEvent.cpp" and before
    // the first bar, so not even a title is left to read.
    const std::wstring cut = Line(L"Program Exit", 1, 1, L"cut here");
    return {
        {"start, exit and two backups", kMark + Utf16(session), true,
         {{L"Log Opened", L"Program Started", L"Full Backup", L"Full Backup", L"Full Backup", L"Full Backup",
           L"Program Exit", L"Log Closed"},
          {L"Orvel Backup 3.00.003", L"Started by the user", L"Backup of C:", L"Finished: 12 files", L"Backup of D:",
           L"Stopped: the repository was lost", L"Normal exit", L""},
          {0, 1, 2, 2, 2, 2, 1, 0},
          {0, 0, 0, 1, 0, 2, 1, 1}}},
        {"no byte-order mark", Utf16(session), false, {}},
        {"an empty title", kMark + Utf16(Line(L"", 1, 0, L"untitled") + good), true,
         {{L"", L"Program Started"}, {L"untitled", L"good"}, {1, 1}, {0, 0}}},
        {"an empty message before a good record", kMark + Utf16(Line(L"Quiet", 1, 0, L"") + good), true,
         {{L"Quiet", L"Program Started"}, {L"", L"good"}, {1, 1}, {0, 0}}},
        {"a bar in a message", kMark + Utf16(Line(L"Piped", 2, 1, L"a|b|") + good), true,
         {{L"Piped", L"Program Started"}, {L"a|b|", L"good"}, {2, 1}, {1, 0}}},
        {"a record over the buffer", kMark + Utf16(good + overLong + good), true,
         {{L"Program Started", L"Program Started"}, {L"good", L"good"}, {1, 1}, {0, 0}}},
        {"a log cut mid-record", kMark + Utf16(good + cut.substr(0, 30)), true,
         {{L"Program Started"}, {L"good"}, {1}, {0}}},
        {"a damaged line with too few bars", kMark + Utf16(L"damaged |x|1|\r\n" + good), true,
         {{L"Program Started"}, {L"good"}, {1}, {0}}},
        {"an empty file", "", false, {}},
    };
}

TEST(SessionLogLoad, RecordsAreReadWholeAndDamagedOnesAlone)
{
    const std::wstring folder = MakeScratchDir(L"SessionLogLoad");
    const std::vector<Case> cases = Cases();
    // The seconds in the name run from 10 to 18 for the nine cases. Two digits throughout keep the
    // order by name equal to the order by number, so case 0 is listed at index 8 and case 8 at
    // index 0.
    for (size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(WriteFileBytes(folder + L"\\Orvel-2010-05-13-14-22-" + std::to_wstring(10 + i) + L"-Finished.log",
                                   cases[i].bytes));
    XEvent events;
    ListSessionLogs(events, folder);
    // The index computed below relies on every file having been listed.
    ASSERT_EQ(events.SessionLogs().size(), cases.size());
    // Read from the folder that was listed, whatever the current directory is.
    CurrentDirectoryScope elsewhere(MakeScratchDir(L"SessionLogLoad-elsewhere"));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Newest first: the case with the highest number comes first.
        const size_t index = cases.size() - 1 - i;
        LoadSessionLog(events, index);
        const SessionLogEntry& log = events.SessionLogs()[index];
        EXPECT_EQ(log.loaded, c.loaded ? 1 : 0);
        EXPECT_EQ(log.titles, c.expected.titles);
        EXPECT_EQ(log.messages, c.expected.messages);
        EXPECT_EQ(log.depths, c.expected.depths);
        EXPECT_EQ(log.phases, c.expected.phases);
        const size_t count = c.expected.titles.size();
        // These vectors have no expected contents in the table, but a length that differs would
        // put them out of step with the titles.
        for (const size_t size : {log.records.size(), log.stamps.size(), log.levels.size(), log.marks.size()})
            EXPECT_EQ(size, count);
        for (size_t r = 0; r < log.stamps.size(); ++r) {
            // The prefix; every record but a file's first begins with the line feed before it.
            const std::wstring& stamp = log.stamps[r];
            // Searching backwards from position 0 tests the beginning of the string only. Both
            // forms are accepted because the first record kept may follow a dropped line, as in
            // the damaged case.
            EXPECT_EQ(stamp.rfind(L"2010-05-13", 0) == 0 || stamp.rfind(L"\n2010-05-13", 0) == 0, true) << r;
            if (r > 0)
                EXPECT_EQ(stamp[0], L'\n') << r;
            EXPECT_EQ(log.levels[r], 1);
            EXPECT_EQ(log.marks[r], 1);
        }
    }
}

// A load that finds no mark leaves the entry unloaded and open to another try; a successful one is
// final. The file is rewritten in place, and the entry is not listed again in between.
TEST(SessionLogLoad, ALogWithoutItsMarkIsReadAgainOnceTheMarkIsThere)
{
    const std::wstring folder = MakeScratchDir(L"SessionLogMark");
    const std::wstring path = folder + L"\\Orvel-2010-05-13-14-22-05-Started.log";
    const std::string body = Utf16(Line(L"Program Started", 1, 0, L"good"));
    ASSERT_TRUE(WriteFileBytes(path, body));
    XEvent events;
    ListSessionLogs(events, folder);
    ASSERT_EQ(events.SessionLogs().size(), 1u);
    LoadSessionLog(events, 0);
    EXPECT_EQ(events.SessionLogs()[0].loaded, 0);
    EXPECT_TRUE(events.SessionLogs()[0].titles.empty());
    ASSERT_TRUE(WriteFileBytes(path, kMark + body));
    LoadSessionLog(events, 0);
    EXPECT_EQ(events.SessionLogs()[0].loaded, 1);
    EXPECT_EQ(events.SessionLogs()[0].titles, std::vector<std::wstring>{L"Program Started"});
    // Loaded once: a later change of the file is not read again.
    ASSERT_TRUE(WriteFileBytes(path, kMark + body + body));
    LoadSessionLog(events, 0);
    EXPECT_EQ(events.SessionLogs()[0].titles.size(), 1u);
    // One entry is listed, so index 1 is the first one past the end.
    EXPECT_THROW(LoadSessionLog(events, 1), std::out_of_range);
}

// The running program's own log is open for writing (as the event log holds it): it is read all
// the same.
TEST(SessionLogLoad, TheRunningLogIsReadWhileItIsOpenForWriting)
{
    const std::wstring folder = MakeScratchDir(L"SessionLogRunning");
    const std::wstring path = folder + L"\\Orvel-2010-05-13-14-22-05-Started.log";
    ASSERT_TRUE(WriteFileBytes(path, kMark + Utf16(Line(L"Program Started", 1, 0, L"running"))));
    // The handle stays open until the test ends. Since it has write access, a reader that doesn't
    // share writing would be refused with a sharing violation. OPEN_EXISTING keeps the record
    // written above.
    ScopedHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // If the writer had failed to open, the load would succeed without proving anything.
    ASSERT_TRUE(writer.Valid());
    XEvent events;
    ListSessionLogs(events, folder);
    ASSERT_EQ(events.SessionLogs().size(), 1u);
    LoadSessionLog(events, 0);
    EXPECT_EQ(events.SessionLogs()[0].messages, std::vector<std::wstring>{L"running"});
}

} // namespace
