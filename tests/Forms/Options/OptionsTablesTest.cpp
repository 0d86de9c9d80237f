/*
 * Runs the functions behind the options window that turn numbers and texts into other numbers and
 * texts, over tables of inputs with their expected answers. A case goes straight from its row into
 * the function, and the result is compared with the rest of the row. The checks of phrases and
 * passwords answer with a text, which is empty when the input is accepted and otherwise holds the
 * message. The exclusion test is the one that builds an object first: a rule table in which the
 * user's entries follow the built-in ones.
 */
#include <gtest/gtest.h>

#include "Class/XExclusion.h"
#include "Forms/Options/ExclusionRows.h"
#include "Forms/Options/OptionsFrame.h"
#include "Forms/Options/PasswordRules.h"
#include "Forms/Options/ScheduleTime.h"
#include "Forms/Options/SecretPhraseRules.h"
#include "Base/DigestText.h"
#include "Forms/Shell/HelpTexts.h"

#include <string>
#include <vector>

namespace {

TEST(OptionsTablesTest, ScheduleTimeTextAndSteps)
{
    // None is for rows that check the text alone; the time then has to come out as it went in.
    enum Button { None, Later, Earlier };
    // The rows sit on the edges where a step carries. 23:59 stepped later is 0:00 with no day
    // kept, 0:00 stepped earlier is 23:59, and 12:59 to 13:00 changes the shown hour from 12 to 1.
    // Hours 0 and 12 both read as 12, told apart by AM and PM.
    const struct {
        uint16_t hour, minute;
        Button button;
        uint16_t hourAfter, minuteAfter;
        const wchar_t* text;
    } cases[] = {
        {0, 0, None, 0, 0, L"12:00 AM"},       {12, 0, None, 12, 0, L"12:00 PM"},
        {13, 5, None, 13, 5, L"1:05 PM"},      {23, 59, Later, 0, 0, L"12:00 AM"},
        {0, 0, Earlier, 23, 59, L"11:59 PM"},  {12, 59, Later, 13, 0, L"1:00 PM"},
        {12, 0, Earlier, 11, 59, L"11:59 AM"}, {9, 30, Later, 9, 31, L"9:31 AM"},
        {11, 59, Later, 12, 0, L"12:00 PM"},   {1, 0, Earlier, 0, 59, L"12:59 AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute) + " button " + std::to_string(c.button));
        // The step functions change hour and minute in place, so they work on copies and the row
        // stays as written.
        uint16_t hour = c.hour;
        uint16_t minute = c.minute;
        if (c.button == Later)
            StepScheduleLater(hour, minute);
        if (c.button == Earlier)
            StepScheduleEarlier(hour, minute);
        EXPECT_EQ(hour, c.hourAfter);
        EXPECT_EQ(minute, c.minuteAfter);
        EXPECT_EQ(ScheduleTimeText(hour, minute), c.text);
    }
}

TEST(OptionsTablesTest, PanelPlacesForTwoFrameSizes)
{
    // Left and top stay at 185 and 35, while the other two values follow the frame. General is w -
    // 100 and h - 70, so 700 x 540 gives 600 and 470; backup is w - 17 and h - 20, giving 683 and
    // 520. Two frame sizes are needed to tell such an offset from a fixed number.
    const struct {
        int w, h;
        PanelPlace general, backup, password, exclusions;
    } cases[] = {
        {700, 540, {185, 35, 600, 470}, {185, 35, 683, 520}, {185, 35, 400, 470}, {185, 35, 683, 470}},
        {900, 640, {185, 35, 800, 570}, {185, 35, 883, 620}, {185, 35, 600, 570}, {185, 35, 883, 570}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Five panels share the general place; the other three have a width or height of their
        // own.
        for (const int panel : {kPanelGeneral, kPanelSchedule, kPanelAdvanced, kPanelRestore, kPanelChangeLogin})
            EXPECT_EQ(OptionPanelPlace(panel, c.w, c.h), c.general) << panel;
        EXPECT_EQ(OptionPanelPlace(kPanelBackup, c.w, c.h), c.backup);
        EXPECT_EQ(OptionPanelPlace(kPanelChangePassword, c.w, c.h), c.password);
        EXPECT_EQ(OptionPanelPlace(kPanelExclusions, c.w, c.h), c.exclusions);
    }
}

TEST(OptionsTablesTest, NavigationButtonsChooseTheirPanelAndHelp)
{
    const struct {
        int id, panel, help;
    } cases[] = {
        {11002, kPanelGeneral, kHelpGeneral},         {11003, kPanelBackup, kHelpBackup},
        {11004, kPanelSchedule, kHelpSchedule},       {11005, kPanelRestore, kHelpRestore},
        {11007, kPanelExclusions, kHelpExclusions},   {11008, kPanelAdvanced, kHelpAdvanced},
        {11009, kPanelChangeLogin, kHelpChangeLogin}, {11010, kPanelChangePassword, kHelpChangePassword},
    };
    for (const auto& c : cases) {
        // Both start at -1 for each case, so a value left by the case before cannot pass for an
        // answer.
        int panel = -1;
        int help = -1;
        ASSERT_TRUE(NavigationTarget(c.id, panel, help)) << c.id;
        EXPECT_EQ(panel, c.panel) << c.id;
        EXPECT_EQ(help, c.help) << c.id;
    }
    int panel = -1;
    int help = -1;
    // 11001 and 11011 lie just outside the range of button ids, and 11006 is the gap inside it, so
    // a plain range check would not pass.
    for (const int other : {11001, 11006, 11011, 0})
        EXPECT_FALSE(NavigationTarget(other, panel, help)) << other;
}

TEST(OptionsTablesTest, SecretPhraseRules)
{
    const std::wstring notSame = L"The Secret phrases are not the same!";
    const std::wstring tooShort = L"The Secret phrase must be at least 5 characters long!";
    const std::wstring tooLong = L"The Secret phrase must be at most 100 characters long!";
    const std::wstring badCharacter = L"The Secret phrase can only contain letters and numbers!";
    // The order of the checks shows in the rows: "abcd" against "abcdef" is reported as different,
    // not as too short, so equality is tested before length. The comparison minds case. Both
    // length limits are inclusive: 5 and 100 characters pass, 4 and 101 do not.
    const struct {
        std::wstring first, second, expected;
    } cases[] = {
        {L"abcde", L"abcde", L""},
        {std::wstring(100, L'x'), std::wstring(100, L'x'), L""},
        {L"abcd", L"abcd", tooShort},
        {std::wstring(101, L'x'), std::wstring(101, L'x'), tooLong},
        {L"abcd", L"abcdef", notSame},
        {L"abcdef", L"abcdeF", notSame},
        {L"with blank", L"with blank", L""},
        {L"x.,#!$%^&*(){}[];:`~=+-_", L"x.,#!$%^&*(){}[];:`~=+-_", L""},
        {L"quote\"d", L"quote\"d", badCharacter},
        {L"caf\u00e9s", L"caf\u00e9s", badCharacter},
        {L"tab\there", L"tab\there", badCharacter},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecretPhraseRejection(c.first, c.second), c.expected) << std::string(c.first.begin(), c.first.end());
    // Each of the 23 punctuation characters on its own in an otherwise plain phrase.
    for (const wchar_t c : std::wstring(L".,#!$%^&*(){}[];:`~=+-_")) {
        // With one character added the phrase has 5, the least allowed, so a refusal here could
        // come only from the character itself.
        const std::wstring phrase = std::wstring(L"abcd") + c;
        EXPECT_EQ(SecretPhraseRejection(phrase, phrase), L"") << static_cast<int>(c);
    }
    EXPECT_EQ(PhraseCharacterPosition(L' '), 0);
    // The blank at 0, 62 letters and digits and 23 punctuation characters make 86, which puts the
    // last one at 85.
    EXPECT_EQ(PhraseCharacterPosition(L'_'), 85);
    EXPECT_EQ(PhraseCharacterPosition(L'"'), -1);
    // The null must be refused explicitly if the lookup uses a C string search, since wcschr also
    // finds the terminator.
    EXPECT_EQ(PhraseCharacterPosition(L'\0'), -1);
}

TEST(OptionsTablesTest, NewPasswordRules)
{
    // Stricter than the secret phrase: blanks and punctuation are refused, and the upper limit is
    // 26 characters instead of 100. Different entries are again reported before their length.
    const struct {
        std::wstring first, second, expected;
    } cases[] = {
        {L"abcde", L"abcde", L""},
        {L"abcd", L"abcd", L"The New Password must be at least 5 characters long!"},
        {std::wstring(26, L'Z'), std::wstring(26, L'Z'), L""},
        {std::wstring(27, L'Z'), std::wstring(27, L'Z'), L"The New Password must be at most 26 characters long!"},
        {L"abc-def", L"abc-def", L"The New Password can only contain letters and numbers!"},
        {L"abc def", L"abc def", L"The New Password can only contain letters and numbers!"},
        {L"abcd", L"abcdef", L"The New Passwords are not the same!"},
        {L"Abc12", L"abc12", L"The New Passwords are not the same!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewPasswordRejection(c.first, c.second), c.expected) << std::string(c.first.begin(), c.first.end());
    // Digits come first and 'z' is last of the 10 + 26 + 26 = 62 characters, hence position 61.
    EXPECT_EQ(PasswordCharacterPosition(L'0'), 0);
    EXPECT_EQ(PasswordCharacterPosition(L'z'), 61);
    EXPECT_EQ(PasswordCharacterPosition(L'-'), -1);
}

TEST(OptionsTablesTest, DigestTexts)
{
    const uint8_t md5[16] = {0x5D, 0x41, 0x40, 0x2A, 0xBC, 0x4B, 0x2A, 0x76,
                             0xB9, 0x71, 0x9D, 0x91, 0x10, 0x17, 0xC5, 0x92};
    EXPECT_EQ(Md5ToHex(md5), "5D41402ABC4B2A76B9719D911017C592");
    uint8_t sha[32] = {};
    // The pattern makes every byte different and still fits: the last is 31 * 8 + 1 = 249, or F9.
    // The first three, 1, 9 and 17, become 01, 09 and 11, which shows that the leading zero is
    // kept. Characters 58 to 63 are the last three bytes.
    for (int i = 0; i < 32; ++i)
        sha[i] = static_cast<uint8_t>(i * 8 + 1);
    const std::string text = Sha256ToHex(sha);
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.substr(0, 6), "010911");
    EXPECT_EQ(text.substr(58), "E9F1F9");
}

// The rows list the user's own rules only, file pattern first; row r stands for the r-th of them.
TEST(OptionsTablesTest, ExclusionRows)
{
    struct Rule {
        const wchar_t* directory;
        const wchar_t* file;
        uint8_t hidden;
    };
    const struct {
        const char* name;
        std::vector<Rule> user;
        // An empty directory still leaves the separator and its blanks, as in the "file only"
        // case.
        std::vector<std::wstring> rows;
        // An entry is an index into the whole table, so the first user rule is 64. A hidden rule
        // takes an index but no row: with 65 hidden, rows 0 and 1 stand for 64 and 66. A row past
        // the end gives -1.
        std::vector<int32_t> entries;  // of rows 0, 1, ... and one row past the last
    } cases[] = {
        {"none", {}, {}, {-1}},
        {"one", {{L"C:\\Temp\\*", L"*.*", 0}}, {L"*.*  |  C:\\Temp\\*"}, {64, -1}},
        {"file only", {{L"", L"pagefile.sys", 0}}, {L"pagefile.sys  |  "}, {64, -1}},
        {"two", {{L"D:\\A*", L"*.a", 0}, {L"E:\\B*", L"b.txt", 0}},
         {L"*.a  |  D:\\A*", L"b.txt  |  E:\\B*"}, {64, 65, -1}},
        {"a hidden rule among them", {{L"D:\\A*", L"*.a", 0}, {L"X*", L"*.x", 1}, {L"E:\\B*", L"*.b", 0}},
         {L"*.a  |  D:\\A*", L"*.b  |  E:\\B*"}, {64, 66, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XExclusion table;
        table.count = XExclusion::kBuiltInRules;
        for (const Rule& rule : c.user) {
            // The count before the increment is the free slot, so user rules land directly behind
            // the built-in ones.
            const size_t i = static_cast<size_t>(table.count++);
            table.directoryPatterns[i] = rule.directory;
            table.filePatterns[i] = rule.file;
            table.hidden[i] = rule.hidden;
        }
        EXPECT_EQ(ExclusionRows(table), c.rows);
        for (size_t row = 0; row < c.entries.size(); ++row)
            EXPECT_EQ(ExclusionOfRow(table, static_cast<int>(row)), c.entries[row]) << "row " << row;
        EXPECT_EQ(ExclusionOfRow(table, -1), -1);
    }
    // A count beyond the tables reads no further than they hold.
    XExclusion wrong;
    // Entries that were not filled in count as rows here too, so the expected number is the whole
    // room behind the built-in rules.
    wrong.count = XExclusion::kMaxRules + 5;
    EXPECT_EQ(ExclusionRows(wrong).size(), static_cast<size_t>(XExclusion::kMaxRules - XExclusion::kBuiltInRules));
}

} // namespace
