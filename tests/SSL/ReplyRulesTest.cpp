/*
 * Checks the parsing and validation rules for text that comes from the server or the user, calling
 * the functions directly on strings in memory, with no server or session. Tables pair an input
 * with its expected result, and a loop feeds each row to the function under test. SCOPED_TRACE
 * adds the row's text to a failure, since an EXPECT lets the loop run on and the line number alone
 * would not tell which row broke. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "SSL/InputChecks.h"
#include "SSL/InventoryNames.h"
#include "SSL/ReplyRules.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Exactly one of `authorized`, `prompt` and `message` is true in each row; `ready` comes only on
// top of `authorized`. The unnamed namespace keeps this type apart from the LoginCase of
// OsslLoginTest.cpp, which has other fields.
struct LoginCase {
    const char* answer;
    bool authorized;
    bool ready;
    bool prompt;
    bool message;
};

TEST(ReplyRulesTest, LoginAnswers)
{
    // "Authorized" alone gives `authorized` without `ready`: the command prompt is still to come.
    // The command prompt alone sets both.
    const LoginCase cases[] = {
        {"Authorized\r\n", true, false, false, false},
        {"Authorized\r\nQUOR>\r\n", true, true, false, false},
        {"QUOR>\r\n", true, true, false, false},
        {"QUOR LOGIN>\r\n", false, false, true, false},
        // A failure with the prompt behind it is the failure's message, not a new prompt.
        {"Invalid user name or password.\r\nQUOR LOGIN>\r\n", false, false, false, true},
        {"Account locked.\r\n", false, false, false, true},
        // The prompt must open the answer.
        {" QUOR>\r\n", false, false, false, true},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.answer);
        const LoginAnswer answer = ClassifyLoginAnswer(c.answer);
        EXPECT_EQ(answer.authorized, c.authorized);
        EXPECT_EQ(answer.ready, c.ready);
        EXPECT_EQ(answer.prompt, c.prompt);
        EXPECT_EQ(answer.message, c.message);
    }
}

struct ReplyCase {
    const char* pending;
    // Counts the line break too: "QUOR>\r\n" is 5 + 2 = 7. A whole reply is thus never 0 long,
    // which leaves 0 free to mean "wait for more".
    size_t length; // of the first whole reply; 0: not complete yet
};

TEST(ReplyRulesTest, WhereAReplyEnds)
{
    // Not every reply ends with the prompt: a Receive or SendUp line completes one by itself.
    // "File Exists!" and "Valid File!" do not, so that reply runs on through "Valid Inventory!":
    // 14 + 13 + 18 = 45. A leading space before "Receive" is accepted and counted, giving 18
    // instead of 17.
    const ReplyCase cases[] = {
        {"QUOR>\r\n", 7},
        {"A.OBFV.zip\r\nB.OBFU.zip\r\nQUOR>\r\n", 31},
        {"A.OBFV.zip\r\nB.OBFU.zip\r\nQUO", 0},
        {"Receive name 12\r\n", 17},
        {"Receive name 12", 0},
        {"ReceivePKE name 12 zip\r\n", 24},
        {" Receive name 12\r\n", 18},
        // "Receive" behind other text of the reply is no announcement.
        {"Hello\r\nReceive name 12\r\n", 0},
        {"xxReceive name 12\r\n", 0},
        {"SendUp 1000\r\n", 13},
        {"File Exists!\r\nValid File!\r\nValid Inventory!\r\n", 45},
        {"Validate Inventory Fail!\r\n", 26},
        // A chunk already held is answered with one line; only a reply's first line says so.
        {"Exists!\r\n", 9},
        {"Exists!", 0},
        {"Upload\r\nExists!\r\n", 0},
        // Text after the marker's line belongs to the next reply.
        {"QUOR>\r\nReceive x 1\r\n", 7},
        {"Password Changed.\r\nQUOR>\r\n", 26},
        {"", 0},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.pending);
        EXPECT_EQ(CompleteReplyLength(c.pending), c.length);
    }
}

// A reply read in pieces, however its pieces fall (inside a marker too), ends where the whole
// text ends; lines judged by an earlier look are not judged again.
TEST(ReplyRulesTest, MarkerSplitOverReads)
{
    const std::string reply = "N-2031-01-01-00-00-00.(C).A.OBFV.zip\r\nN-2031-01-02-00-00-00.(C).B.OBFU.zip\r\nQUOR>\r\n";
    // The last cut leaves out only the final "\n", so even a full prompt with its "\r" must not
    // count as complete.
    for (size_t cut = 1; cut < reply.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string pending = reply.substr(0, cut);
        size_t judged = 0;
        ASSERT_EQ(CompleteReplyLength(pending, &judged), 0u);
        // `judged` moves to just behind the last whole line, never into a partial one. The first
        // line is 38 long, so a cut at 40 gives 38; a cut at 20 gives 0.
        EXPECT_EQ(judged, pending.rfind('\n') == std::string::npos ? 0 : pending.rfind('\n') + 1);
        pending += reply.substr(cut);
        // The second look starts from `judged`, yet the length still counts from the start of
        // `pending`: 38 + 38 + 7 = 83.
        EXPECT_EQ(CompleteReplyLength(pending, &judged), reply.size());
    }
}

struct CountCase {
    const char* text;
    bool valid;
    int32_t count;
};

TEST(ReplyRulesTest, Counts)
{
    // Digits only, up to the int32_t maximum: 2147483647 passes and one more is refused rather
    // than wrapped.
    const CountCase cases[] = {
        {"0", true, 0},
        {"21", true, 21},
        {"40000000", true, 40000000},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"99999999999", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {"5x", false, 0},
        {"0x10", false, 0},
        {"12 ", false, 0},
        {"", false, 0},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects -7, so a call that returns true without setting `count` fails, even for
        // "0".
        int32_t count = -7;
        EXPECT_EQ(ParseCount(c.text, count), c.valid);
        if (c.valid) {
            EXPECT_EQ(count, c.count);
        }
    }
}

TEST(ReplyRulesTest, TokensAndLines)
{
    EXPECT_EQ(SplitTokens("Receive  a.zip 12\r\n"), (std::vector<std::string>{"Receive", "a.zip", "12"}));
    // "\r\n", "\r" and "\n" each end a line, and empty lines are dropped.
    EXPECT_EQ(SplitLines("a\r\n\r\nb\rc\nQUOR>\r\n"), (std::vector<std::string>{"a", "b", "c", "QUOR>"}));
    EXPECT_TRUE(SplitLines("\r\n\r\n").empty());
}

struct NameCase {
    const char* name;
    bool safe;
};

TEST(ReplyRulesTest, ServerNamesBeforeTheyBecomeFileNames)
{
    // "a\x01" "b" is two literals because a hex escape takes every hex digit that follows: "\x01b"
    // would be the single character 0x1B.
    const NameCase cases[] = {
        {"ALICE-2031-01-01-00-00-00.(C).A.OBFV.zip", true},
        {"..\\x", false},
        {"..", false},
        {"a..b", false},
        {"C:\\x", false},
        {"C:x", false},
        {"a\\b", false},
        {"a/b", false},
        {"a\x01" "b", false},
        {"a\tb", false},
        {"a\x7F", false},
        {"", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSafeServerName(c.name), c.safe);
    }
}

TEST(ReplyRulesTest, SendableCredentials)
{
    EXPECT_TRUE(IsSendableText("secret word/with slash"));
    EXPECT_TRUE(IsSendableText(""));
    EXPECT_FALSE(IsSendableText("secret\r\nLISTINVENTORIES"));
    EXPECT_FALSE(IsSendableText("a\nb"));
    EXPECT_FALSE(IsSendableText("a\rb"));
    // The explicit length keeps the zero byte; built from the bare literal, the string would end
    // at "a" and be sendable.
    EXPECT_FALSE(IsSendableText(std::string("a\0b", 3)));
}

TEST(ReplyRulesTest, LocalUserNames)
{
    // Device names are refused in any letter case and with an extension, but COM10 is not one of
    // them. Windows drops a trailing dot or space from a file name, so "name." would land on
    // "name".
    const NameCase cases[] = {
        {"ALICE", true},     {"TEST-USER", true}, {"a b", true},   {"CON", false},  {"nul.txt", false},
        {"Com1", false},     {"COM10", true},     {"a*b", false},  {"a?b", false},  {"a|b", false},
        {"a\"b", false},     {"a<b", false},      {"name.", false}, {"name ", false}, {"..", false},
        {"x\\y", false},     {"", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsLocalUserName(c.name), c.safe);
    }
}

struct RunNameCase {
    const char* name;
    const char* user;
    const char* prefix; // null: no run name of that user
    bool dated;
};

TEST(ReplyRulesTest, RunNames)
{
    // The user name matches in any letter case, but the prefix keeps the spelling of the name
    // itself. A further digit after the seconds ("301") makes it no run name.
    const RunNameCase cases[] = {
        {"ALICE-2031-03-01-10-20-30.(C).0123.OBFV.zip", "ALICE", "ALICE-2031-03-01-10-20-30", true},
        {"ALICE-2031-03-01-10-20-30-NEW.log", "ALICE", "ALICE-2031-03-01-10-20-30", true},
        {"alice-2031-03-01-10-20-30.(C).OBFV.zip", "ALICE", "alice-2031-03-01-10-20-30", true},
        // A user name with "-": the date comes after the whole name.
        {"TEST-USER-2031-03-01-10-20-30.(C).OBFV.zip", "TEST-USER", "TEST-USER-2031-03-01-10-20-30", true},
        {"TEST-USER-2031-03-01-10-20-30.(C).OBFV.zip", "TEST", nullptr, false},
        {"BOB-2031-03-01-10-20-30.(C).OBFV.zip", "ALICE", nullptr, false},
        // Fields that are numbers but no date: a run name that never ages.
        {"ALICE-2031-13-01-10-20-30.(C).OBFV.zip", "ALICE", "ALICE-2031-13-01-10-20-30", false},
        {"ALICE-2031-02-30-10-20-30.zip", "ALICE", "ALICE-2031-02-30-10-20-30", false},
        {"ALICE-2031-03-01-10-20.zip", "ALICE", nullptr, false},
        {"ALICE-2031-03-01-10-20-301.zip", "ALICE", nullptr, false},
        {"ALICE-2031-03-xx-10-20-30.zip", "ALICE", nullptr, false},
        {"ALICE-", "ALICE", nullptr, false},
    };
    for (const RunNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string prefix;
        EXPECT_EQ(RunPrefixOfName(c.name, c.user, prefix), c.prefix != nullptr);
        // Comparing a std::string with a null pointer is undefined, so rows without a prefix stop
        // at the return value.
        if (c.prefix != nullptr) {
            EXPECT_EQ(prefix, c.prefix);
        }
        uint64_t time = 0;
        EXPECT_EQ(RunTimeOfName(c.name, c.user, time), c.dated);
    }
    uint64_t time = 0;
    ASSERT_TRUE(RunTimeOfName("ALICE-2031-03-01-10-20-30.zip", "ALICE", time));
    // The third field is the day of the week, which SystemTimeToFileTime ignores; the day of the
    // month is the fourth.
    SYSTEMTIME expected = {2031, 3, 0, 1, 10, 20, 30, 0};
    FILETIME count;
    SystemTimeToFileTime(&expected, &count);
    // The expected value is a FILETIME count in 100 ns steps, with the name's fields taken as UTC
    // and no time zone shift.
    EXPECT_EQ(time, (static_cast<uint64_t>(count.dwHighDateTime) << 32) | count.dwLowDateTime);
}

} // namespace
