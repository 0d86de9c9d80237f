/*
 * Checks the table of exclusion rules that decides which directories and files a backup leaves
 * out. Creating an XExclusion fills in 64 built-in rules and then loads the user's rules from
 * Excludes.cfg in the working directory, so each test runs in a scratch folder of its own and
 * writes that file before creating the object. Matching takes two steps: MatchDirectory collects
 * the rules that fit a directory, and MatchFile then tests names against those rules. The other
 * tests change the user's rules, compare the table with the saved text, and feed the loader
 * damaged, locked and oversized files.
 */
#include <gtest/gtest.h>

#include "Class/ConfigArchive.h"
#include "Class/XExclusion.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A directory on a shadow copy, as the scanner walks it: no drive letter, so the rules that start
// with "*:" don't apply there.
#define SHADOW L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1"

// The scratch folder carries the test's name, so tests don't see each other's Excludes.cfg. The
// scope makes it the working directory, where XExclusion looks for the file.
class XExclusionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch_ = MakeScratchDir(L"Exclusion-" + std::wstring(info->name(), info->name() + strlen(info->name())));
        scope_ = std::make_unique<CurrentDirectoryScope>(scratch_);
        path_ = scratch_ + L"\\Excludes.cfg";
    }
    void TearDown() override { scope_.reset(); }

    // An "Excludes.cfg" made by hand: any UTF-16 text in the envelope, without the save's limits.
    void WriteExcludes(const std::wstring& text)
    {
        ASSERT_TRUE(WriteConfigArchive(path_, text.data(), text.size() * sizeof(wchar_t), 1u << 22, 1u << 22,
                                       kArchivePassword));
    }

    // The text in "Excludes.cfg", read as UTF-16LE.
    std::wstring ReadExcludes()
    {
        const ConfigRead read = ReadConfigArchive(path_, kConfigLargeReadLimit, kArchivePassword);
        EXPECT_EQ(read.outcome, ConfigOutcome::Text);
        EXPECT_EQ(read.bytes.size() % 2, 0u);
        // Two bytes make one character. An odd last byte is reported by the check above and then
        // dropped by the division.
        std::wstring text(read.bytes.size() / 2, L'\0');
        if (!text.empty())
            std::memcpy(text.data(), read.bytes.data(), text.size() * 2);
        return text;
    }

    std::wstring scratch_;
    std::wstring path_;
    std::unique_ptr<CurrentDirectoryScope> scope_;
};

// One row of the table. XExclusion keeps these four values in separate arrays that share an index,
// so a change to the table has to move all four together.
struct Rule {
    std::wstring directory;
    std::wstring file;
    std::wstring kept;
    int hidden;
};

// Lets EXPECT_EQ compare whole vectors of rules, in order.
bool operator==(const Rule& a, const Rule& b)
{
    return a.directory == b.directory && a.file == b.file && a.kept == b.kept && a.hidden == b.hidden;
}

// Used by GoogleTest to show a rule when a comparison fails. PrintToString makes the wide strings
// readable in a narrow stream.
std::ostream& operator<<(std::ostream& out, const Rule& r)
{
    return out << ::testing::PrintToString(r.directory) << " " << ::testing::PrintToString(r.file) << " "
               << ::testing::PrintToString(r.kept) << " " << r.hidden;
}

std::vector<Rule> UserRules(const XExclusion& x)
{
    std::vector<Rule> rules;
    // Starts behind the built-in rules, so the results hold only what was added or loaded.
    for (int32_t i = x.firstUserRule; i < x.count; ++i)
        rules.push_back({x.directoryPatterns[i], x.filePatterns[i], x.keptFiles[i], x.hidden[i]});
    return rules;
}

std::vector<int32_t> Matched(const XExclusion& x)
{
    // Only the first matchedCount entries belong to the last MatchDirectory call.
    return std::vector<int32_t>(x.matchedRules.begin(), x.matchedRules.begin() + x.matchedCount);
}

std::vector<std::string> LoadMessages(const std::wstring& logPath, std::unique_ptr<XExclusion>& x)
{
    // The capture has to begin before the object exists, because the constructor already loads the
    // file and logs the outcome.
    LogCapture capture(logPath);
    x = std::make_unique<XExclusion>();
    return capture.Messages();
}

TEST_F(XExclusionTest, BuiltInRulesMatchDirectories)
{
    XExclusion x;
    // Without an Excludes.cfg only the built-in rules are there. The numbers in the cases are
    // positions in this table, so inserting a built-in rule shifts those behind it.
    ASSERT_EQ(x.count, 64);
    // The same folder can differ by volume. "D:\System Volume Information" also meets rule 54 and
    // is excluded whole; on the shadow copy rule 54 doesn't apply, and the remaining rules leave
    // its files to their file patterns.
    const struct {
        const wchar_t* directory;
        std::vector<int32_t> rules; // 25 and 26 ("*") match every directory
        // True when a matched rule covers everything in the directory, such as rule 18 for
        // C:\WINDOWS\TEMP. Prefetch is covered by rule 5 only through its file pattern, so it
        // stays false.
        bool whole;
    } cases[] = {
        {L"C:", {0, 1, 25, 26}, false},
        {L"C:\\WINDOWS", {2, 25, 26}, false},
        {L"c:\\windows", {2, 25, 26}, false}, // upper-case pattern letters take lower-case path letters
        {L"C:\\WINDOWS\\TEMP", {18, 25, 26}, true}, // "X\*" matches X itself
        {L"C:\\Windows\\Temp\\Sub\\Deeper", {18, 25, 26}, true},
        {L"C:\\WINDOWS\\TEMPORARY", {25, 26}, false},
        {L"C:\\WINDOWS\\Prefetch", {5, 25, 26}, false}, // no final "*": files go by the file pattern
        {L"C:\\WINDOWS\\Prefetch\\Sub", {25, 26}, false},
        {L"C:\\WINDOWS\\INF", {4, 25, 26}, false},
        {L"C:\\WINDOWS\\assembly", {25, 26}, false},
        {L"C:\\WINDOWS\\assembly\\NativeImages", {3, 25, 26}, true},
        {L"C:\\WINDOWS\\assembly\\NativeImages_v4.0.30319_64\\System", {3, 25, 26}, true},
        {L"C:\\REPAIR", {8, 25, 26}, false},
        {L"C:\\WINDOWS\\REPAIR", {9, 10, 11, 12, 13, 25, 26}, false},
        {L"C:\\$Recycle.Bin\\S-1-5-21", {6, 25, 26}, true},
        {L"C:\\RECYCLER\\S-1-5-21", {7, 25, 26}, true},
        {L"C:\\Users\\Anna\\Documents", {25, 26, 55}, false},
        // "ROAMINGS": the Firefox profiles under the real "Roaming" folder are not left out.
        {L"C:\\Users\\Anna\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\x.default", {25, 26, 55}, false},
        {L"C:\\Users\\Anna\\AppData\\Roamings\\Mozilla\\Firefox\\Profiles\\x.default", {25, 26, 29, 55}, true},
        {L"C:\\Users\\Anna\\AppData\\Local\\Mozilla\\Firefox\\Profiles\\x.default", {25, 26, 28, 55}, true},
        // "Temp": its lower-case letters take only lower-case path letters.
        {L"C:\\WINDOWS\\SERVICEPROFILES\\NETWORKSERVICE\\APPDATA\\LOCAL\\TEMP", {25, 26}, false},
        {L"C:\\Windows\\ServiceProfiles\\NetworkService\\AppData\\Local\\Temp", {25, 26, 33}, true},
        {L"C:\\Windows\\ServiceProfiles\\NetworkService\\AppData\\Local\\temp\\x", {25, 26, 33}, true},
        {L"C:\\Documents and Settings\\Bob\\Local Settings\\Application Data\\Mozilla\\Firefox\\Profiles\\abc",
         {25, 26, 27},
         true},
        {L"C:\\Program Files\\Orvel\\Orvel Backup", {24, 25, 26, 50}, false},
        {L"C:\\Program Files\\Orvel\\Orvel Backup\\Temp", {24, 25, 26, 49, 50}, true},
        {L"C:\\Users\\Anna\\AppData\\Local\\Google\\Chrome\\User Data\\Default", {25, 26, 55, 57, 58}, false},
        {L"C:\\Users\\Anna\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache",
         {25, 26, 35, 55, 56, 57, 58},
         true},
        {L"C:\\Users\\Anna\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Media Cache",
         {25, 26, 55, 57, 58, 59},
         true},
        {L"C:\\Users\\Anna\\AppData\\Local\\Microsoft\\Windows Live Contacts\\{1234}", {25, 26, 39, 55, 61}, true},
        {L"E:\\VUVOZAVI\\DATA\\AB", {25, 26, 51}, true},
        {L"C:\\ProgramData\\Norton\\{0C55C096}\\NORTON\\QBackup", {25, 26, 52}, true},
        {L"D:\\System Volume Information", {14, 25, 26, 41, 42, 43, 46, 54}, true},
        {L"D:\\System Volume Information\\Chkdsk", {14, 25, 26, 44, 46, 54}, true},
        // "_RESTORE*\" ends in a backslash: only a path with a final backslash meets it.
        {L"D:\\System Volume Information\\_restore{5D1}\\RP1", {14, 25, 26, 46, 54}, true},
        {L"D:\\System Volume Information\\_restore{5D1}\\", {14, 25, 26, 46, 53, 54}, true},
        {SHADOW L"\\System Volume Information", {14, 25, 26, 41, 42, 43, 46}, false},
        {SHADOW L"\\System Volume Information\\SPP", {14, 25, 26, 45, 46}, true},
        {SHADOW L"\\System Volume Information\\Chkdsk", {14, 25, 26, 44, 46}, true},
        // "Chkdsk": lower-case pattern letters don't take upper-case path letters.
        {SHADOW L"\\System Volume Information\\CHKDSK", {14, 25, 26, 46}, false},
        // Rules are tried only on paths at least two characters shorter than their pattern.
        {L"\\System Volume Information", {25, 26, 41, 42, 43}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.directory)));
        EXPECT_EQ(x.MatchDirectory(c.directory), static_cast<int32_t>(c.rules.size()));
        // The matched rules are listed in ascending order, with no leftovers from the case before.
        EXPECT_EQ(Matched(x), c.rules);
        EXPECT_EQ(x.wholeDirectory, c.whole ? 1 : 0);
        // Asks for each rule singly as well, so MatchRule and MatchDirectory can't drift apart.
        // For C:\WINDOWS it must say yes to 2, 25 and 26 and no to the other 61.
        for (int32_t i = 0; i < x.count; ++i) {
            const bool listed = std::find(c.rules.begin(), c.rules.end(), i) != c.rules.end();
            EXPECT_EQ(x.MatchRule(c.directory, i), listed) << "rule " << i;
        }
    }
}

TEST_F(XExclusionTest, BuiltInRulesMatchFiles)
{
    XExclusion x;
    // Letter case matters for file names, unlike upper-case letters in directory patterns.
    // "notes.tmp" meets rule 25 and "NOTES.TMP" rule 26, but "notes.Tmp" meets neither. A rule's
    // kept file wins over its pattern: desktop.ini stays in the backup under $Recycle.Bin, while
    // RECYCLER, whose rule names no such file, loses it.
    const struct {
        const wchar_t* directory;
        const wchar_t* file;
        bool excluded;
    } cases[] = {
        {L"C:", L"pagefile.sys", true},
        {L"C:", L"PAGEFILE.SYS", false}, // file names are compared exactly
        {L"C:", L"hiberfil.sys", true},
        {L"C:", L"swapfile.sys", false},
        {L"C:\\WINDOWS", L"MEMORY.DMP", true},
        {L"C:\\WINDOWS", L"Minidump.dmp", false},
        {L"C:\\WINDOWS", L"MEMORY.DMP.old", false}, // "*X" is matched over the whole name
        {L"C:\\WINDOWS\\Prefetch", L"CMD.EXE-4A81B364.pf", true},
        {L"C:\\WINDOWS\\Prefetch", L"NOEXT", true}, // "*.*" needs no dot
        {L"C:\\WINDOWS\\INF", L"setupapi.PNF", true},
        {L"C:\\WINDOWS\\INF", L"oem1.pnf", false},
        {L"C:\\WINDOWS\\INF", L"oem1.inf", false},
        {L"C:\\REPAIR", L"software", true},
        {L"C:\\REPAIR", L"system", false},
        {L"C:\\WINDOWS\\REPAIR", L"system", true},
        {L"C:\\WINDOWS\\REPAIR", L"SYSTEM", false},
        {L"C:\\WINDOWS\\REPAIR", L"SAM", true},
        {L"C:\\WINDOWS\\REPAIR", L"sam", false},
        {L"C:\\WINDOWS\\REPAIR", L"SECURITY", true},
        {L"C:\\WINDOWS\\REPAIR", L"default", true},
        {L"C:\\WINDOWS\\REPAIR", L"ntuser.dat", true},
        {L"C:\\WINDOWS\\REPAIR", L"software", false},
        {L"C:\\WINDOWS\\TEMP\\Sub", L"anything.txt", true},
        {L"C:\\$Recycle.Bin\\S-1-5-21", L"desktop.ini", false}, // the kept file
        {L"C:\\$Recycle.Bin\\S-1-5-21", L"Desktop.ini", true},
        {L"C:\\$Recycle.Bin\\S-1-5-21", L"$RABC123.doc", true},
        {L"C:\\RECYCLER\\S-1-5-21", L"desktop.ini", true},
        {L"C:\\Documents and Settings\\Bob\\Local Settings\\Application Data\\Mozilla\\Firefox\\Profiles\\abc",
         L"Bookmarks.html", false},
        {L"C:\\Documents and Settings\\Bob\\Local Settings\\Application Data\\Mozilla\\Firefox\\Profiles\\abc",
         L"bookmarks.html", true},
        {L"C:\\Documents and Settings\\Bob\\Local Settings\\Application Data\\Mozilla\\Firefox\\Profiles\\abc",
         L"places.sqlite", true},
        {L"C:\\Users\\Anna\\Documents", L"notes.tmp", true},
        {L"C:\\Users\\Anna\\Documents", L"NOTES.TMP", true},
        {L"C:\\Users\\Anna\\Documents", L"notes.Tmp", false},
        {L"C:\\Users\\Anna\\Documents", L"a.tmp.txt", false},
        {L"C:\\Users\\Anna\\Documents", L"report.tmp.docx", false},
        {L"C:\\Users\\Anna\\Documents", L"page template.tmpl", false},
        {L"C:\\Users\\Anna\\Documents", L"setup (dev).tmpl", false},
        {L"C:\\Users\\Anna\\Documents", L"SETUP.TMPL", false},
        {L"C:\\Users\\Anna\\Documents", L"setup.tmp.tmp", true},
        {L"C:\\Users\\Anna\\Documents", L".tmp", true},
        {L"C:\\Users\\Anna\\Documents", L"index.dat", true},
        {L"C:\\Users\\Anna\\Documents", L"Index.dat", false},
        {L"C:\\Users\\Anna\\Documents", L"report.doc", false},
        {L"D:\\Data", L"index.dat", false},
        {L"C:\\Program Files\\Orvel\\Orvel Backup", L"update.zip", true},
        {L"C:\\Program Files\\Orvel\\Orvel Backup", L"update.ZIP", false},
        {L"C:\\Program Files\\Orvel\\Orvel Backup", L"OrvelLast.log", true},
        {L"C:\\Program Files\\Orvel\\Orvel Backup", L"OrvelBackup.exe", false},
        {L"C:\\Users\\Anna\\AppData\\Local\\Google\\Chrome\\User Data\\Default", L"History", true},
        {L"C:\\Users\\Anna\\AppData\\Local\\Google\\Chrome\\User Data\\Default", L"History-journal", true},
        {L"C:\\Users\\Anna\\AppData\\Local\\Google\\Chrome\\User Data\\Default", L"history", false},
        {L"C:\\Users\\Anna\\AppData\\Local\\Google\\Chrome\\User Data\\Default", L"Thumbnails", true},
        {L"C:\\Users\\Anna\\AppData\\Local\\Google\\Chrome\\User Data\\Default", L"Bookmarks", false},
        {L"C:\\Users\\Anna\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache", L"data_0", true},
        {SHADOW L"\\System Volume Information", L"MountPointManagerRemoteDatabase", true},
        {SHADOW L"\\System Volume Information", L"Syscache.hve", true},
        {SHADOW L"\\System Volume Information", L"syscache.hve", false},
        {SHADOW L"\\System Volume Information", L"tracking.log", true},
        {SHADOW L"\\System Volume Information",
         L"{3808876b-c176-4e48-b7ae-04046e6cc752}{3808876b-c176-4e48-b7ae-04046e6cc752}", true},
        {SHADOW L"\\System Volume Information", L"abc{x}", true},
        {SHADOW L"\\System Volume Information", L"log{*}x", false}, // "*{*}" needs a name ending in "}"
        {SHADOW L"\\System Volume Information", L"log{*}", true},
        {SHADOW L"\\System Volume Information", L"{x}abc", false},
        {SHADOW L"\\System Volume Information", L"IndexerVolumeGuid", false},
        {SHADOW L"\\System Volume Information\\CHKDSK", L"Chkdsk20240101.log", false},
        {SHADOW L"\\System Volume Information\\Chkdsk", L"Chkdsk20240101.log", true},
    };
    int32_t excluded = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.directory) + L" | " + c.file));
        // Has to come first: MatchFile gets only a name and tests it against the rules this call
        // left in the object.
        x.MatchDirectory(c.directory);
        EXPECT_EQ(x.MatchFile(c.file), c.excluded);
        excluded += c.excluded ? 1 : 0;
    }
    // The counter runs on over all the directories; MatchDirectory doesn't reset it.
    EXPECT_EQ(x.excludedFiles, excluded);
}

// A file pattern beginning with "*" is a wildcard over the whole name, for the built-in rules
// ("*.tmp", "*.TMP") and a user's rule alike: a name that only holds the tail is backed up.
TEST_F(XExclusionTest, StarPatternsMatchTheWholeName)
{
    XExclusion x;
    // Stored as "D:\Work*", which is why D:\Work\2024 is covered too. It becomes rule 64, the
    // first after the built-in ones.
    ASSERT_TRUE(x.add(L"D:\\Work", L"*.bak"));
    // For "budget.bak" in D:\Work\2024 the directory brings up the user's rule beside 25 and 26,
    // and the name ends in ".bak". "budget.bak.xlsx" only contains it, so the file is backed up.
    const struct {
        const wchar_t* directory;
        const wchar_t* file;
        bool excluded;
    } cases[] = {
        {L"D:\\Photos", L"scan.tmp", true},           // rule 25
        {L"D:\\Photos", L"SCAN.TMP", true},           // rule 26
        {L"D:\\Photos", L"report.tmp.docx", false},
        {L"D:\\Photos", L"page template.tmpl", false},
        {L"D:\\Photos", L"setup (dev).tmpl", false},
        {L"D:\\Photos", L"REPORT.TMP.DOCX", false},
        {L"D:\\Photos", L"archive.TMPL", false},
        {L"D:\\Work\\2024", L"budget.bak", true},      // the user's rule
        {L"D:\\Work\\2024", L"budget.bak.xlsx", false},
        {L"D:\\Work\\2024", L"budget.backup", false},
        {L"D:\\Work\\2024", L"old.tmp", true},
        {L"D:\\Other", L"budget.bak", false},         // outside the user's folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.directory) + L" | " + c.file));
        x.MatchDirectory(c.directory);
        EXPECT_EQ(x.MatchFile(c.file), c.excluded);
    }
}

TEST_F(XExclusionTest, MatchRuleLeavesTheMatchedRulesAlone)
{
    XExclusion x;
    // Sets the state that the MatchRule calls below must not touch.
    x.MatchDirectory(L"C:\\WINDOWS\\TEMP");
    EXPECT_FALSE(x.MatchRule(L"C:\\WINDOWS\\TEMP", -1));
    // The built-in rules end at 63, so 64 is the first free place. 1000 lies just past the last
    // place of a full table.
    EXPECT_FALSE(x.MatchRule(L"C:\\WINDOWS\\TEMP", 64)); // not in use
    EXPECT_FALSE(x.MatchRule(L"C:\\WINDOWS\\TEMP", 1000));
    // A match on another directory is the telling case: it must not replace the result for TEMP
    // checked below.
    EXPECT_TRUE(x.MatchRule(L"C:", 0));
    EXPECT_EQ(Matched(x), (std::vector<int32_t>{18, 25, 26}));
    EXPECT_EQ(x.wholeDirectory, 1);
}

TEST_F(XExclusionTest, AddAppendsTheStarAndRefusesDuplicates)
{
    XExclusion x;
    EXPECT_TRUE(x.add(L"C:\\DATA", L"*.bak"));
    // This pattern already ends in "*", so none is appended.
    EXPECT_TRUE(x.add(L"D:\\SHARE\\*", L"*.*"));
    const struct {
        const wchar_t* directory;
        const wchar_t* file;
        bool added;
    } cases[] = {
        {L"C:\\DATA", L"*.bak", false},    // the same pair, after another rule was added
        {L"C:\\DATA*", L"*.bak", false},   // the same once the "*" is appended
        {L"D:\\SHARE\\", L"*.*", false},   // becomes "D:\SHARE\*", the second rule
        {L"C:\\DATA", L"*.BAK", true},
        {L"*", L"*.tmp", false},           // a built-in rule
        {L"C:\\A|B", L"*.x", false},       // "|" separates the file's fields
        {L"C:\\A", L"*.x\n", false},       // and a line feed its lines
    };
    // The rows run in order on one object. Duplicates are looked for after the "*" is appended,
    // with exact letter case, among the user's and the built-in rules alike.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.directory) + L" " + c.file));
        EXPECT_EQ(x.add(c.directory, c.file), c.added);
    }
    const std::vector<Rule> expected = {
        {L"C:\\DATA*", L"*.bak", L"", 0}, {L"D:\\SHARE\\*", L"*.*", L"", 0}, {L"C:\\DATA*", L"*.BAK", L"", 0}};
    EXPECT_EQ(UserRules(x), expected);
    // Each add saved the table.
    EXPECT_EQ(ReadExcludes(), L"<EXCLUDESINFO>\nC:\\DATA*|*.bak|0|\nD:\\SHARE\\*|*.*|0|\nC:\\DATA*|*.BAK|0|\n");

    // The added rule is matched like the built-in ones.
    EXPECT_EQ(x.MatchDirectory(L"C:\\DATA\\Old"), 4);
    EXPECT_TRUE(x.MatchFile(L"a.bak"));
    EXPECT_TRUE(x.MatchFile(L"a.BAK"));
    EXPECT_FALSE(x.MatchFile(L"a.txt"));
    // Rules 25, 26 and the user's "D:\SHARE\*", which also matches the folder itself and so
    // excludes it whole.
    EXPECT_EQ(x.MatchDirectory(L"D:\\SHARE"), 3);
    EXPECT_EQ(x.wholeDirectory, 1);
}

TEST_F(XExclusionTest, RemoveMovesTheLaterRulesDown)
{
    // These become rules 64 to 67. Each has its own flag and kept file, so a value left behind
    // while the others move shows up below.
    WriteExcludes(L"<EXCLUDESINFO>\nA*|*.a|0|keepA\nB*|*.b|1|keepB\nC*|*.c|0|keepC\nD*|*.d|1|\n");
    XExclusion x;
    ASSERT_EQ(x.count, 68);
    const struct {
        const wchar_t* directory;
        const wchar_t* file;
        bool removed;
    } cases[] = {
        {L"B*", L"*.b", true},
        {L"B*", L"*.b", false},     // gone
        {L"b*", L"*.b", false},     // compared exactly
        {L"*", L"*.tmp", false},    // a built-in rule is no user rule
        {L"*:", L"pagefile.sys", false},
    };
    // The rows depend on each other: the first removes the rule that the second no longer finds.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.directory) + L" " + c.file));
        EXPECT_EQ(x.remove(c.directory, c.file), c.removed);
    }
    const std::vector<Rule> expected = {
        {L"A*", L"*.a", L"keepA", 0}, {L"C*", L"*.c", L"keepC", 0}, {L"D*", L"*.d", L"", 1}};
    EXPECT_EQ(UserRules(x), expected);
    EXPECT_EQ(x.count, 67);
    // The slot left behind holds no rule.
    EXPECT_EQ(x.directoryPatterns[67], L"");
    EXPECT_EQ(x.keptFiles[67], L"");
    EXPECT_EQ(x.hidden[67], 0);
    // The built-in rules are all still there.
    EXPECT_EQ(x.MatchDirectory(L"E:"), 4);
    EXPECT_EQ(ReadExcludes(), L"<EXCLUDESINFO>\nA*|*.a|0|keepA\nC*|*.c|0|keepC\nD*|*.d|1|\n");

    // Removing the last rule and the first.
    EXPECT_TRUE(x.remove(L"D*", L"*.d"));
    EXPECT_TRUE(x.remove(L"A*", L"*.a"));
    EXPECT_EQ(UserRules(x), (std::vector<Rule>{{L"C*", L"*.c", L"keepC", 0}}));
    EXPECT_EQ(ReadExcludes(), L"<EXCLUDESINFO>\nC*|*.c|0|keepC\n");
}

// A removal "Excludes.cfg" does not take leaves the rule where it was.
TEST_F(XExclusionTest, RemoveThatCantBeSavedKeepsTheRule)
{
    WriteExcludes(L"<EXCLUDESINFO>\nA*|*.a|0|keepA\nB*|*.b|1|keepB\n");
    XExclusion x;
    const std::vector<Rule> before = UserRules(x);
    const int32_t count = x.count;
    // Share mode 0 keeps others from opening the file until the handle is closed, so the save
    // inside remove fails.
    HANDLE held = CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(x.remove(L"A*", L"*.a"));
    // Closed before the file is read back, since the lock would stop ReadExcludes as well.
    CloseHandle(held);
    EXPECT_EQ(UserRules(x), before);
    EXPECT_EQ(x.count, count);
    EXPECT_EQ(ReadExcludes(), L"<EXCLUDESINFO>\nA*|*.a|0|keepA\nB*|*.b|1|keepB\n");
    // The same call now succeeds, so the failed attempt left the rule where it can still be found.
    EXPECT_TRUE(x.remove(L"A*", L"*.a"));
    EXPECT_EQ(ReadExcludes(), L"<EXCLUDESINFO>\nB*|*.b|1|keepB\n");
}

TEST_F(XExclusionTest, SetReplacesOnlyUserRules)
{
    XExclusion x;
    ASSERT_TRUE(x.add(L"C:\\ONE", L"*.1"));
    ASSERT_TRUE(x.add(L"C:\\TWO", L"*.2"));
    // Takes the pattern as it is: "E:\NEW" gets no "*", unlike a pattern given to add.
    EXPECT_TRUE(x.set(65, L"E:\\NEW", L"*.n"));
    EXPECT_FALSE(x.set(25, L"E:\\NEW", L"*.n")); // built-in
    EXPECT_FALSE(x.set(66, L"E:\\NEW", L"*.n")); // not in use
    EXPECT_FALSE(x.set(-1, L"E:\\NEW", L"*.n"));
    // Place 64 is a valid one here; the "|" alone makes the call fail, since it would split the
    // line into other fields when loaded.
    EXPECT_FALSE(x.set(64, L"E:\\A|B", L"*.n"));
    EXPECT_EQ(x.filePatterns[25], L"*.tmp");
    EXPECT_EQ(UserRules(x), (std::vector<Rule>{{L"C:\\ONE*", L"*.1", L"", 0}, {L"E:\\NEW", L"*.n", L"", 0}}));
    // No save is called in this test: the set that succeeded wrote the file, and the refused ones
    // left no trace in it.
    EXPECT_EQ(ReadExcludes(), L"<EXCLUDESINFO>\nC:\\ONE*|*.1|0|\nE:\\NEW|*.n|0|\n");
}

TEST_F(XExclusionTest, NonAsciiRulesSurviveSaveAndLoad)
{
    const std::vector<std::pair<std::wstring, std::wstring>> added = {
        {L"C:\\DATEN\\GR\u00d6SSE", L"*.b\u00e4k"},
        {L"D:\\\u0424\u041e\u0422\u041e", L"*.jpg"},
        {L"E:\\\u65e5\u672c\u8a9e\\*", L"*"},
        {L"F:\\\U0001F600", L"\u20ac*"}, // a character outside the first plane, as a surrogate pair
    };
    {
        XExclusion x;
        for (const auto& rule : added)
            ASSERT_TRUE(x.add(rule.first, rule.second));
    }
    // UTF-16LE, no byte-order mark.
    const ConfigRead read = ReadConfigArchive(path_, kConfigLargeReadLimit, kArchivePassword);
    ASSERT_GE(read.bytes.size(), 4u);
    // The length is given because the text holds zero bytes, where a plain C string would end. A
    // byte-order mark would stand before the "<".
    EXPECT_EQ(read.bytes.substr(0, 4), std::string("<\0E\0", 4));
    // Six characters of two bytes each, from the O with diaeresis (0xD6) to the "|", make the 12
    // bytes.
    EXPECT_NE(read.bytes.find(std::string("\xd6\0S\0S\0E\0*\0|\0", 12)), std::string::npos);
    // U+1F600 is stored as the surrogates D83D and DE00, each with its low byte first.
    EXPECT_NE(read.bytes.find(std::string("\x3d\xd8\x00\xde", 4)), std::string::npos);

    std::unique_ptr<XExclusion> loaded;
    const std::vector<std::string> messages = LoadMessages(scratch_ + L"\\job.log", loaded);
    EXPECT_EQ(messages, std::vector<std::string>{"Exclusions Loaded"});
    const std::vector<Rule> expected = {{L"C:\\DATEN\\GR\u00d6SSE*", L"*.b\u00e4k", L"", 0},
                                        {L"D:\\\u0424\u041e\u0422\u041e*", L"*.jpg", L"", 0},
                                        {L"E:\\\u65e5\u672c\u8a9e\\*", L"*", L"", 0},
                                        {L"F:\\\U0001F600*", L"\u20ac*", L"", 0}};
    EXPECT_EQ(UserRules(*loaded), expected);
    loaded->MatchDirectory(L"C:\\DATEN\\GR\u00d6SSE\\2024");
    EXPECT_TRUE(loaded->MatchFile(L"x.b\u00e4k"));
    // The umlaut is compared as a letter of its own, so a plain "a" doesn't meet the pattern.
    EXPECT_FALSE(loaded->MatchFile(L"x.bak"));
    loaded->MatchDirectory(L"F:\\\U0001F600");
    EXPECT_TRUE(loaded->MatchFile(L"\u20ac100.txt"));
}

TEST_F(XExclusionTest, LoadTakesFieldsByPosition)
{
    WriteExcludes(L"<EXCLUDESINFO>\n"
                  L"A*|*.a\n"           // two fields: not hidden, no kept file
                  L"B*|*.b|7\n"         // any non-zero number hides it
                  L"C*|*.c|x|keep\n"    // no number: not hidden
                  L"justone\n"          // too few fields: an empty rule still takes its place
                  L"\n"                 // empty lines are no lines
                  L"D*|*.d|0|k|more\n"
                  L"E*||1|kept\n");     // an empty field keeps the later ones in their places
    std::unique_ptr<XExclusion> x;
    EXPECT_EQ(LoadMessages(scratch_ + L"\\job.log", x), std::vector<std::string>{"Exclusions Loaded"});
    const std::vector<Rule> expected = {{L"A*", L"*.a", L"", 0},  {L"B*", L"*.b", L"", 1},
                                        {L"C*", L"*.c", L"keep", 0}, {L"", L"", L"", 0},
                                        {L"D*", L"*.d", L"k", 0}, {L"E*", L"", L"kept", 1}};
    EXPECT_EQ(UserRules(*x), expected);
    // The empty rule matches no directory.
    EXPECT_FALSE(x->MatchRule(L"C:\\ANY", 67));
    // Rules without both patterns are not written back.
    ASSERT_TRUE(x->save());
    // Saving writes plain values: the 7 comes back as 1, the "x" as 0, and the extra field "more"
    // is gone. The rules from "justone" and "E*" lack a pattern and are left out.
    EXPECT_EQ(ReadExcludes(), L"<EXCLUDESINFO>\nA*|*.a|0|\nB*|*.b|1|\nC*|*.c|0|keep\nD*|*.d|0|k\n");
}

TEST_F(XExclusionTest, UnusableFilesLeaveTheBuiltInRules)
{
    // 100 bytes is the border. Shorter files are passed over without a message, even if they begin
    // with "PK"; from 100 bytes on, the log tells why nothing was loaded.
    std::string hundredNotZip(100, 'x');
    std::string ninetyNineZipLike = "PK" + std::string(97, '\x03');
    // Begins with the signature of a zip entry, so it isn't turned away as "corrupt" but fails
    // later, with no tokens read.
    std::string damagedZip = "PK\x03\x04" + std::string(300, '\x7f');
    const struct {
        const char* what;
        bool exists;
        std::string bytes;
        std::vector<std::string> messages;
    } cases[] = {
        {"missing", false, "", {"Excludes File does not exist."}},
        {"empty", true, "", {}},
        {"99 bytes", true, std::string(99, 'x'), {}},
        {"99 bytes beginning with PK", true, ninetyNineZipLike, {}},
        {"100 bytes, no zip", true, hundredNotZip, {"Excludes File was corrupt reseting to defaults."}},
        {"damaged zip", true, damagedZip, {"Wrong number of Expected Tokens Read 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the file of the case before, which "missing" depends on.
        DeleteFileW(path_.c_str());
        if (c.exists) {
            ASSERT_TRUE(WriteFileBytes(path_, c.bytes));
        }
        std::unique_ptr<XExclusion> x;
        EXPECT_EQ(LoadMessages(scratch_ + L"\\job.log", x), c.messages);
        EXPECT_EQ(x->count, 64);
        // Loading again by hand fails in the same way and adds nothing to the table.
        EXPECT_EQ(x->load(), 0);
        EXPECT_EQ(x->count, 64);
    }
}

TEST_F(XExclusionTest, LockedFileIsNotRead)
{
    WriteExcludes(L"<EXCLUDESINFO>\nA*|*.a|0|\n");
    // Share mode 0 makes the constructor's attempt to open the file fail while this handle is
    // open.
    HANDLE locked = CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    std::unique_ptr<XExclusion> x;
    EXPECT_EQ(LoadMessages(scratch_ + L"\\job.log", x), std::vector<std::string>{"Could not open file."});
    EXPECT_EQ(x->count, 64);
    CloseHandle(locked);
    // The same object can load later, once the file is free: 64 built-in rules and the one from
    // the file make 65.
    EXPECT_EQ(x->load(), 1);
    EXPECT_EQ(x->count, 65);
}

TEST_F(XExclusionTest, UnusableArchivesLeaveTheBuiltInRules)
{
    // A valid line, so in the cases using it only the header or the password can be what stops the
    // load.
    const std::wstring rules = L"A*|*.a|0|\n";
    const struct {
        const char* what;
        std::wstring text;
        const char* password;
        // A header that doesn't match exactly is passed over without a message. Text with no
        // lines, or an archive that the password doesn't open, is logged as 0 tokens read.
        std::vector<std::string> messages;
    } cases[] = {
        {"wrong header", L"<OPTIONSINFO>\n" + rules, kArchivePassword, {}},
        {"header with a carriage return", L"<EXCLUDESINFO>\r\n" + rules, kArchivePassword, {}},
        {"no lines", L"\n\n", kArchivePassword, {"Wrong number of Expected Tokens Read 0"}},
        {"another password", L"<EXCLUDESINFO>\n" + rules, "another", {"Wrong number of Expected Tokens Read 0"}},
        // An 8-bit text read as UTF-16 is one line of other characters.
        {"8-bit text", std::wstring(), kArchivePassword, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty text marks the 8-bit case, which needs a narrow string of its own.
        if (c.text.empty()) {
            // Read as UTF-16, "<" and "E" (0x3C, 0x45) fuse into the one character 0x453C, and so
            // on, so neither the header nor a line feed is found.
            const std::string narrow = "<EXCLUDESINFO>\nA*|*.a|0|\n";
            ASSERT_TRUE(WriteConfigArchive(path_, narrow.data(), narrow.size(), 1u << 20, 1u << 20, c.password));
        } else {
            ASSERT_TRUE(WriteConfigArchive(path_, c.text.data(), c.text.size() * 2, 1u << 20, 1u << 20, c.password));
        }
        std::unique_ptr<XExclusion> x;
        EXPECT_EQ(LoadMessages(scratch_ + L"\\job.log", x), c.messages);
        EXPECT_EQ(x->count, 64);
    }
}

TEST_F(XExclusionTest, LoadStopsAtTheTableSize)
{
    std::wstring text = L"<EXCLUDESINFO>\n";
    for (int i = 0; i < 1001; ++i)
        text += L"C:\\R" + std::to_wstring(i) + L"*|*.r|0|\n";
    WriteExcludes(text);
    std::unique_ptr<XExclusion> x;
    const std::vector<std::string> messages = LoadMessages(scratch_ + L"\\job.log", x);
    ASSERT_EQ(messages.size(), 2u);
    // One line tells what was left out: 1001 rules, 936 places after the built-in rules.
    EXPECT_NE(messages[0].find("1000"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("65"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1], "Exclusions Loaded");
    EXPECT_EQ(x->count, 1000);
    EXPECT_EQ(x->directoryPatterns[64], L"C:\\R0*");
    // Place 64 + 935 = 999 is the last. The rules R936 to R1000 are the 65 left out.
    EXPECT_EQ(x->directoryPatterns[999], L"C:\\R935*");
    EXPECT_EQ(x->filePatterns[25], L"*.tmp");
    // A full table takes no more rules and doesn't grow on a second load.
    EXPECT_FALSE(x->add(L"C:\\MORE", L"*.m"));
    // A second load puts the file's rules in the same places again instead of adding them behind
    // the first ones.
    EXPECT_EQ(x->load(), 1);
    EXPECT_EQ(x->count, 1000);
    // The last place is matched like any other.
    x->MatchDirectory(L"C:\\R935\\SUB");
    // Short numbers match as prefixes: "C:\R9*", "C:\R93*" and "C:\R935*" all cover C:\R935\SUB,
    // at places 73, 157 and 999.
    EXPECT_EQ(Matched(*x), (std::vector<int32_t>{25, 26, 64 + 9, 64 + 93, 999}));
}

TEST_F(XExclusionTest, SaveRefusesTooLargeATextAndKeepsTheFile)
{
    // 900 rules of 110 characters: 198,030 bytes of text, just below the limit.
    std::wstring text = L"<EXCLUDESINFO>\n";
    for (int i = 0; i < 900; ++i) {
        std::wstring line = L"C:\\" + std::to_wstring(1000 + i) + L"\\";
        // "C:\1000\" has 8 characters and the ending with its line feed 9, so 93 letters P bring
        // the line to 110.
        line += std::wstring(110 - line.size() - 9, L'P') + L"*|*.x|0|\n";
        ASSERT_EQ(line.size(), 110u);
        text += line;
    }
    // 15 characters of header and 900 lines of 110 make 99,015 characters of two bytes each.
    ASSERT_EQ(text.size() * 2, 198030u);
    WriteExcludes(text);
    XExclusion x;
    ASSERT_EQ(x.count, 964);
    ASSERT_TRUE(x.save());
    // Taken after a save by the object itself, so a later difference can only come from another
    // write.
    const std::string before = ReadFileBytes(path_);
    ASSERT_FALSE(before.empty());

    // One more rule of 1000 characters reaches the limit: the file stays as it was.
    ASSERT_TRUE(x.add(L"D:\\" + std::wstring(1000, L'Q'), L"*.y"));
    EXPECT_FALSE(x.save());
    EXPECT_EQ(ReadFileBytes(path_), before);
    // A fresh object reads the file and finds the 900 earlier rules, without the long one.
    XExclusion reloaded;
    EXPECT_EQ(reloaded.count, 964);

    // Without it the table is saved again.
    ASSERT_TRUE(x.remove(L"D:\\" + std::wstring(1000, L'Q') + L"*", L"*.y"));
    EXPECT_TRUE(x.save());
}

TEST_F(XExclusionTest, OverlongRuleIsLeftOutOfTheFile)
{
    XExclusion x;
    // The line would have over 5000 characters, but the whole text stays near 10,000 bytes, far
    // below the limit of the test above. What stops it is a bound on the single line.
    const std::wstring longPattern = L"C:\\" + std::wstring(5000, L'L');
    ASSERT_TRUE(x.add(L"C:\\FIRST", L"*.1"));
    ASSERT_TRUE(x.add(longPattern, L"*.2"));
    ASSERT_TRUE(x.add(L"C:\\LAST", L"*.3"));
    // Only the long rule is skipped. The one added after it is still written, so a line that
    // doesn't fit must not end the save.
    EXPECT_EQ(ReadExcludes(), L"<EXCLUDESINFO>\nC:\\FIRST*|*.1|0|\nC:\\LAST*|*.3|0|\n");
}

} // namespace
