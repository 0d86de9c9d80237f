/*
 * Pins down the conversions between ANSI and UTF-16 text and the small text helpers beside them.
 * Most tests are tables run through one loop, and the tokenizer table is narrowed on the fly so
 * that the wide and narrow versions must agree. The expected bytes hold for one ANSI code page,
 * which the first test checks.
 */
#include <gtest/gtest.h>

#include "Base/TextConvert.h"

#include <windows.h>

namespace {

TEST(TextConvert, AnsiCodePageIsTheOneTheTestsAssume)
{
    EXPECT_EQ(GetACP(), 1252u);
}

TEST(TextConvert, ToWideAndToNarrow)
{
    struct Case {
        std::string narrow;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"plain text", L"plain text"},
        {"caf\xE9 \x80", L"caf\u00E9 \u20AC"}, // 1252 maps 0x80 to the euro sign
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToWide(c.narrow), c.wide) << c.narrow;
        EXPECT_EQ(ToNarrow(c.wide), c.narrow) << c.narrow;
    }
}

TEST(TextConvert, UnmappableCharactersUseBestFitOrQuestionMark)
{
    EXPECT_EQ(ToNarrow(L"\u0100x"), "Ax");   // best fit
    EXPECT_EQ(ToNarrow(L"a\u4E2Db"), "a?b"); // no mapping
}

TEST(TextConvert, TextBehindTheFirstNulBecomesNulPadding)
{
    // The explicit length keeps the bytes behind the NUL. The result has the same length of 5, but
    // "cd" is replaced by zeros.
    const std::string narrow("ab\0cd", 5);
    EXPECT_EQ(ToWide(narrow), std::wstring(L"ab\0\0\0", 5));
    const std::wstring wide(L"ab\0cd", 5);
    EXPECT_EQ(ToNarrow(wide), std::string("ab\0\0\0", 5));
}

TEST(TextConvert, ResultIsSizedByTheConverter)
{
    // A surrogate pair is two UTF-16 units but one unmappable character: one "?" and no padding.
    const std::wstring pair = L"x\U0001F600y";
    ASSERT_EQ(pair.size(), 4u);
    // Whether the pair becomes one "?" or two isn't checked, only that no NUL is left inside and
    // that both neighbours survive.
    const std::string narrow = ToNarrow(pair);
    EXPECT_EQ(narrow.find('\0'), std::string::npos);
    EXPECT_EQ(narrow.front(), 'x');
    EXPECT_EQ(narrow.back(), 'y');
}

TEST(Tokenize, Table)
{
    struct Case {
        std::wstring source;
        std::wstring delimiters;
        std::vector<std::wstring> tokens;
    } cases[] = {
        {L"||a||b|", L"|", {L"a", L"b"}},
        {L"a", L"", {L"a"}},
        {L"", L"|", {}},
        {L"", L"", {}},
        {L"|||", L"|", {}},
        {L"one\r\ntwo\r\n\r\nthree", L"\r\n", {L"one", L"two", L"three"}},
        {L"a b,c", L" ,", {L"a", L"b", L"c"}},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> tokens;
        Tokenize(c.source, tokens, c.delimiters);
        EXPECT_EQ(tokens, c.tokens) << std::string(c.source.begin(), c.source.end());

        std::vector<std::string> narrowTokens;
        TokenizeNarrow(ToNarrow(c.source), narrowTokens, ToNarrow(c.delimiters));
        std::vector<std::string> expected;
        for (const std::wstring& t : c.tokens)
            expected.push_back(ToNarrow(t));
        EXPECT_EQ(narrowTokens, expected);
    }
}

TEST(Tokenize, AppendsBehindExistingTokens)
{
    std::vector<std::wstring> tokens{L"first"};
    // Tokenize doesn't clear its output, so a caller that reuses a vector must empty it first.
    Tokenize(L"x|y", tokens, L"|");
    EXPECT_EQ(tokens, (std::vector<std::wstring>{L"first", L"x", L"y"}));
}

TEST(ToUpper, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ(ToUpper("user.name-09_Z"), "USER.NAME-09_Z");
    // Bytes from 0x80 up pass unchanged, even 0xE9, which is a lowercase letter in code page 1252.
    EXPECT_EQ(ToUpper("\xE9\xFF\x80!~"), "\xE9\xFF\x80!~");
    EXPECT_EQ(ToUpper(""), "");
}

TEST(WideLessNoCase, Table)
{
    struct Case {
        std::wstring a, b;
        bool less;
    } cases[] = {
        {L"abc", L"ABD", true}, {L"ABD", L"abc", false}, {L"ab", L"AB c", true}, {L"AB c", L"ab", false},
        {L"Ab", L"aB", false},  {L"aB", L"Ab", false},   {L"_x", L"Ax", true},   {L"Ax", L"_x", false},
        {L"", L"a", true},      {L"", L"", false},       {L"\u00C9", L"\u00E9", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WideLessNoCase(c.a, c.b), c.less)
            << std::string(c.a.begin(), c.a.end()) << " < " << std::string(c.b.begin(), c.b.end());
}

} // namespace
