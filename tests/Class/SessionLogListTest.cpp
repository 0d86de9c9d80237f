#include <gtest/gtest.h>

#include "Class/SessionLogs.h"
#include "Class/XEvent.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <random>

namespace {

struct NameCase {
    const wchar_t* name;
    const wchar_t* shown;
};

TEST(SessionLogList, RowTextsOfLogNames)
{
    const NameCase cases[] = {
        {L"Orvel-2010-05-13-14-22-05-Started.log", L"Orvel Log at 05/13/2010 14:22:05"},
        {L"Orvel-2010-05-14-09-00-00-Finished.log", L"Orvel Log at 05/14/2010 09:00:00"},
        // Seven pieces: the seconds carry the extension.
        {L"Orvel-2011-1-2-3-4-5.log", L"Orvel Log at 1/2/2011 3:4:5"},
        // The digits stand as they are in the name.
        {L"Orvel-2010-005-13-14-22-05-Started.log", L"Orvel Log at 005/13/2010 14:22:05"},
        // Fewer than seven pieces: the name itself.
        {L"Orvel-2010-05-13-14-22.log", L"Orvel-2010-05-13-14-22.log"},
        {L"Orvel-.log", L"Orvel-.log"},
        {L"", L""},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(FormatSessionLogName(c.name), c.shown) << std::string(c.name, c.name + wcslen(c.name));
}

// Logs made in shuffled order (FAT and shares list them so), a folder named like a log and a file
// of another name: only the log files, newest first, none loaded.
TEST(SessionLogList, LogsAreListedNewestFirstWhateverTheOrderTheyWereMadeIn)
{
    const std::wstring folder = MakeScratchDir(L"SessionLogs");
    std::vector<std::wstring> names = {
        L"Orvel-2010-05-13-09-00-00-Finished.log", L"Orvel-2010-05-14-09-00-00-Started.log",
        L"Orvel-2009-12-31-23-59-59-Finished.log", L"Orvel-2010-05-13-10-00-00-Finished.log",
        L"Orvel-2011-01-01-00-00-00-Finished.log",
    };
    std::vector<std::wstring> made = names;
    std::shuffle(made.begin(), made.end(), std::mt19937(7));
    for (const std::wstring& name : made)
        ASSERT_TRUE(WriteFileBytes(folder + L"\\" + name, "\xFF\xFE"));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\Orvel-2012-01-01-00-00-00-Started.log").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\Notes-1.log", "x"));

    XEvent events;
    ListSessionLogs(events, folder);
    std::sort(names.begin(), names.end(), std::greater<std::wstring>());
    std::vector<std::wstring> listed;
    for (const SessionLogEntry& entry : events.SessionLogs()) {
        listed.push_back(entry.name);
        EXPECT_EQ(entry.loaded, 0);
        EXPECT_TRUE(entry.titles.empty());
    }
    EXPECT_EQ(listed, names);
    EXPECT_EQ(FormatSessionLogName(listed[0]), L"Orvel Log at 01/01/2011 00:00:00");

    ListSessionLogs(events, folder + L"\\missing");
    EXPECT_TRUE(events.SessionLogs().empty());
}

} // namespace
