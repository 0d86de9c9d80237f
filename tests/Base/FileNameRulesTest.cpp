/*
 * Checks the rules for a single part of a path: the name it resolves to, whether it ends in dots
 * or blanks, whether it names a device and whether it looks like a short name. Each test runs a
 * table of parts and traces the current one, so a failure tells its row.
 */
#include "Base/FileNameRules.h"

#include <gtest/gtest.h>

namespace {

// Each character from 0x80 up becomes one question mark, so different parts can give the same
// trace: COM with a superscript one and COM with a superscript four both show as "COM?".
std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (const wchar_t c : text)
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

TEST(FileNameRulesTest, ANameResolvesWithoutItsTrailingDotsAndBlanksInOneCase)
{
    // The flag tells how the part ends, not whether anything is left: ". ." and the empty part
    // both resolve to nothing, but only the first is trimmed. A leading blank stays.
    struct Case {
        const wchar_t* part;
        const wchar_t* resolved;
        bool trimmed;
    } cases[] = {
        {L"User.cfg", L"USER.CFG", false},
        {L"User.cfg.", L"USER.CFG", true},
        {L"User.cfg ", L"USER.CFG", true},
        {L"User.cfg . .", L"USER.CFG", true},
        {L"AppLog.", L"APPLOG", true},
        {L". .", L"", true},
        {L"", L"", false},
        {L" lead", L" LEAD", false},
        {L"a.b", L"A.B", false},
        // Folded as the file system compares names, beyond A-Z.
        {L"caf\u00e9", L"CAF\u00c9", false},
        {L"\u00e9t\u00e9.", L"\u00c9T\u00c9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.part));
        EXPECT_EQ(ResolvedNamePart(c.part), c.resolved);
        EXPECT_EQ(EndsInDotOrBlank(c.part), c.trimmed);
    }
}

TEST(FileNameRulesTest, DevicesAreKnownInAnyCaseWithAnyExtensionAndSuperscriptDigits)
{
    // The text before the first dot decides, without its trailing blanks: "nul .log" is a device,
    // "my.con" is not. COM and LPT need exactly one digit, and 0 is not accepted.
    struct Case {
        const wchar_t* part;
        bool device;
    } cases[] = {
        {L"CON", true},          {L"prn", true},          {L"Aux.txt", true},       {L"nul .log", true},
        {L"CONIN$", true},       {L"conout$.x", true},    {L"CLOCK$", true},        {L"COM1", true},
        {L"lpt9.doc", true},     {L"COM\u00b9", true},    {L"com\u00b2.txt", true}, {L"Com\u00b3", true},
        {L"LPT\u00b9", true},    {L"lpt\u00b2 .a", true}, {L"LpT\u00b3.b.c", true}, {L"COM0", false},
        {L"COM10", false},       {L"COM\u2074", false},   {L"console", false},      {L"my.con", false},
        {L"COM", false},         {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.part));
        EXPECT_EQ(NamesDevice(c.part), c.device);
    }
}

TEST(FileNameRulesTest, ShortNameFormsAreATildeAndADigit)
{
    // The digit must follow the tilde directly; nothing need stand before it.
    struct Case {
        const wchar_t* part;
        bool shortForm;
    } cases[] = {
        {L"USER~1.CFG", true}, {L"PROGRA~12", true}, {L"a~0", true},    {L"~1", true},
        {L"tilde~x", false},   {L"end~", false},     {L"plain", false}, {L"~", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.part));
        EXPECT_EQ(HasShortNameForm(c.part), c.shortForm);
    }
}

} // namespace
