/*
 * Runs the folder functions of RepFolders against real files in a scratch directory and checks
 * their return values together with what is left on disk. The fixture supplies one folder that
 * exists and the path of one that is missing, so a failed listing can be told from an empty one.
 * Age is made exact from two sides: FixedClock pins the time the code compares against, and
 * SetFileAge stamps the files relative to it. The deletion tests start a LogCapture before the
 * call and compare its messages with the files that remain.
 */
#include <gtest/gtest.h>

#include "Class/RepFolders.h"
#include "Base/ScopedHandle.h"
#include "Base/TextConvert.h"
#include "Base/UtcClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One day in the 100-nanosecond units of FILETIME: 86,400 seconds times 10,000,000.
constexpr uint64_t kDay = 864000000000ULL;

// Sets the one clock for its lifetime.
class FixedClock {
public:
    explicit FixedClock(uint64_t now) { SetUtcNow(now); }
    // The clock is shared state, so the destructor resets it even when a failed ASSERT leaves the
    // test early.
    ~FixedClock() { SetUtcNow(0); }
};

// Reads the Windows clock directly, not the one FixedClock sets, so its result can be used to pin
// that clock.
uint64_t SystemNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return FileTimeCount(now);
}

// Wine keeps no creation time of its own: it reports the last-write time, which ages the file.
bool SetFileAge(const std::wstring& path, uint64_t time)
{
    const ScopedHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    const FILETIME when = CountToFileTime(time);
    // Creation and last-write time get the same value and last access is left alone. A file that
    // could not be opened gives false, which the caller asserts on.
    return file && SetFileTime(file.Get(), &when, nullptr, &when);
}

class RepFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path ends in a backslash because the tests append names and patterns to it directly.
        folder_ = MakeScratchDir(L"folders") + L"\\";
        missing_ = folder_ + L"missing\\";
    }
    // A failed ASSERT here returns from Make only; the calling test is marked failed but runs on.
    void Make(const std::wstring& name) { ASSERT_TRUE(WriteFileBytes(folder_ + name, "x")); }

    std::wstring folder_;
    std::wstring missing_;
};

TEST(RepFolders, AgeIsMeasuredAgainstTheClockToOneInterval)
{
    // Far above kAgeLimit, so the subtractions in the table don't wrap below zero.
    const uint64_t now = 0x01D9000000000000ULL;
    FixedClock clock(now);
    const struct {
        uint64_t time;
        bool aged;
    } cases[] = {
        {now - kAgeLimit, false},     // exactly 365 days
        {now - kAgeLimit - 1, true},  // one interval more
        {now - kAgeLimit + 1, false},
        {0, true},
        {now, false},
        {UINT64_MAX, false},          // no wrap to an early time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        // The UINT64_MAX row guards the form of the comparison: adding the limit to the file time
        // would wrap to kAgeLimit - 1, which lies before now and would look aged.
        EXPECT_EQ(IsAged(c.time), c.aged);
        EXPECT_EQ(IsAged(CountToFileTime(c.time)), c.aged);
    }
}

// The text has to occur inside an entry, not the other way round, so a name cut down to its date
// still finds its archive. An empty text is contained in any entry, yet an empty list finds
// nothing.
TEST(RepFolders, IsInListComparesByContainment)
{
    const std::vector<std::string> listed = {"bob-2024-01-02-03-04-05.(C).ABCDV.zip",
                                             "bob-2024-02-02-03-04-05.(C).EFV.zip"};
    const struct {
        std::string text;
        std::vector<std::string> list;
        bool found;
    } cases[] = {
        {"bob-2024-01-02-03-04-05", listed, true},
        {"bob-2024-02-02", listed, true},
        {"bob-2024-03-02", listed, false},
        {"", listed, true},
        {"bob", {}, false},
        {"", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsInList(c.text, c.list), c.found);
    }
}

TEST_F(RepFoldersTest, ListingsTellAnUnreachableFolderFromAnEmptyMatch)
{
    Make(L"a.txt");
    Make(L"b-1V.zip");
    Make(L"c-2V.zip");
    ASSERT_TRUE(CreateDirectoryW((folder_ + L"plain").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder_ + L"empty").c_str(), nullptr));
    std::vector<std::wstring> names;
    // Text already present shows that ListValidatedInventories appends, whereas the name listings
    // replace what the vector held.
    std::wstring text = L"kept\r\n";

    // Enumeration order (Wine lists by name) for ListFolder, the reverse for ListFileNames; a
    // folder with nothing but the directory attribute is no entry.
    EXPECT_TRUE(ListFolder(folder_, names));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.txt", L"b-1V.zip", L"c-2V.zip"}));
    EXPECT_TRUE(ListFileNames(folder_ + L"*", names));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"c-2V.zip", L"b-1V.zip", L"a.txt"}));
    EXPECT_TRUE(ListSubfolders(folder_, names));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"empty", L"plain"}));
    EXPECT_TRUE(ListValidatedInventories(folder_, text));
    EXPECT_EQ(text, L"kept\r\nb-1V.zip\r\nc-2V.zip\r\n");

    // Nothing matching in a folder that exists: a listing that worked.
    const std::wstring empty = folder_ + L"empty\\";
    text = L"kept\r\n";
    EXPECT_TRUE(ListFolder(empty, names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(ListFileNames(folder_ + L"*.none", names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(ListValidatedInventories(empty, text));
    // Having nothing to delete counts as success.
    EXPECT_TRUE(DeleteFiles(empty, L"*.*"));
    EXPECT_EQ(text, L"kept\r\n");

    // A folder that can't be reached fails, and the text stays as it was.
    const std::wstring noVolume = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\";
    for (const std::wstring& unreachable : {missing_, noVolume}) {
        SCOPED_TRACE(ToNarrow(unreachable));
        // A leftover name makes the check below meaningful: it is empty only if the failed call
        // cleared the vector.
        names = {L"stale"};
        EXPECT_FALSE(ListFolder(unreachable, names));
        EXPECT_TRUE(names.empty());
        EXPECT_FALSE(ListFileNames(unreachable + L"*", names));
        EXPECT_FALSE(ListSubfolders(unreachable, names));
        EXPECT_FALSE(ListValidatedInventories(unreachable, text));
        EXPECT_EQ(text, L"kept\r\n");
        EXPECT_FALSE(DeleteFiles(unreachable, L"*.*"));
    }
}

// The pattern selects the run; within it a .zip goes whatever its age, and other files go only
// past the 365-day limit, which the 364 and 366 day rows straddle. The rows of 2024-05-06 stay
// although one is old and one is an archive, because the pattern doesn't match them.
TEST_F(RepFoldersTest, DeleteFilesTakesARunsArchivesAtOnceAndItsOtherFilesOnceAged)
{
    const uint64_t now = SystemNow();
    FixedClock clock(now);
    const struct {
        const wchar_t* name;
        uint64_t age;
        bool kept;
    } cases[] = {
        {L"bob-2024-01-02.(C).ABC.zip", 60 * 10000000ULL, false},   // an archive a minute old
        {L"bob-2024-01-02-NEW.log", 60 * 10000000ULL, true},        // a list of the same run
        {L"bob-2024-01-02-HOT.log", 364 * kDay, true},
        {L"bob-2024-01-02-DELETED-FILES.log", 366 * kDay, false},   // a year old
        {L"bob-2024-05-06-NEW.log", 366 * kDay, true},              // another run
        {L"bob-2024-05-06.(C).DEF.zip", 0, true},
    };
    for (const auto& c : cases) {
        Make(c.name);
        ASSERT_TRUE(SetFileAge(folder_ + c.name, now - c.age));
    }
    // The log lies in the folder being cleaned, but its name doesn't match the pattern passed to
    // DeleteFiles.
    LogCapture log(folder_ + L"delete.log");
    EXPECT_TRUE(DeleteFiles(folder_, L"bob-2024-01-02*.*"));
    const std::vector<std::string> messages = log.Messages();
    for (const auto& c : cases) {
        SCOPED_TRACE(ToNarrow(c.name));
        EXPECT_EQ(FileExists(folder_ + c.name), c.kept);
        const std::string line = "Deleting Aged File " + ToNarrow(folder_ + c.name);
        // Each deleted file is logged exactly once and a kept one not at all. The minute-old
        // archive gets the same "Aged" wording.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), line), c.kept ? 0 : 1) << line;
    }
}

TEST_F(RepFoldersTest, AFailedDeletionIsLoggedWithItsError)
{
    Make(L"run.zip");
    // Held open without delete sharing: the deletion fails with a sharing violation.
    const ScopedHandle held(
        CreateFileW((folder_ + L"run.zip").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    // Without the open handle the deletion would succeed and the test would show nothing.
    ASSERT_TRUE(held);
    LogCapture log(folder_ + L"delete.log");
    EXPECT_FALSE(DeleteFiles(folder_, L"run*.*"));
    const std::vector<std::string> messages = log.Messages();
    const std::string path = ToNarrow(folder_ + L"run.zip");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Cannot delete " + path + ": error 32"), messages.end());
    EXPECT_TRUE(FileExists(folder_ + L"run.zip"));
}

} // namespace
