/*
 * Checks the turning of help markup into HTML at three levels. A table pairs small pieces of
 * markup with the exact HTML expected, HelpPageHtml is checked for the frame it puts around such a
 * piece, and lastly the program's own help texts run through MarkupToHtml and their tags are
 * counted. The last test compares counts instead of texts, so a help text can be reworded without
 * touching it.
 */
#include <gtest/gtest.h>

#include "Forms/Shell/HelpPage.h"
#include "Forms/Shell/HelpTexts.h"

#include <string>
#include <vector>

namespace {

struct MarkupCase {
    // Printed when the case fails, which is how a failing row of the table is found.
    const char* what;
    std::wstring markup;
    std::wstring html;
};

// Cuts each wide character to one byte so that a failed comparison prints readable text. That
// suits the table, whose markup and expected HTML are plain ASCII.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

TEST(HelpPageTest, TurnsTheLabelsMarkupIntoHtml)
{
    const std::vector<MarkupCase> cases = {
        {"empty", L"", L""},
        {"plain text", L"plain words", L"plain words"},
        {"the text's own signs are escaped", L"a & b < c", L"a &amp; b &lt; c"},
        {"a lone \"<\" before a blank is text", L"x < y", L"x &lt; y"},
        {"bold", L"<Bold>x</Bold> y", L"<b>x</b> y"},
        {"tags regardless of case", L"<bold>x</BOLD>", L"<b>x</b>"},
        {"a heading ends its line", L"<H1>Title\n</H1>Text", L"<h1>Title</h1>Text"},
        {"the four headings", L"<H1>a</H1><H2>b</H2><H3>c</H3><H4>d</H4>",
         L"<h1>a</h1><h2>b</h2><h3>c</h3><h4>d</h4>"},
        {"bold begun before a heading and ended inside it",
         L"<Bold><H1>Orvel Backup:</Bold>\n</H1>Body", L"<h1><b>Orvel Backup:</b></h1>Body"},
        {"bold across a heading's end", L"<H2><Bold>T</H2>x</Bold>", L"<h2><b>T</b></h2><b>x</b>"},
        {"bullets become one list", L"<B1>one\n</B1><B1>two\n</B1>after",
         L"<ul><li>one</li><li>two</li></ul>after"},
        {"bold inside a bullet", L"<B1><Bold>Home</Bold> shows\n</B1>", L"<ul><li><b>Home</b> shows</li></ul>"},
        {"orbs are list items", L"<ORBRED>Failed\n</ORBRED><orbgreen>Done\n</orbgreen>",
         L"<ul><li>Failed</li><li>Done</li></ul>"},
        {"an indent is an item without a bullet", L"<TAB>indented\n</TAB>",
         L"<ul><li style=\"list-style:none\">indented</li></ul>"},
        {"an item left open ends with the text", L"<B1>x", L"<ul><li>x</li></ul>"},
        {"line feeds break lines", L"line one\nline two", L"line one<br>line two"},
        {"an empty line", L"a\n\nb", L"a<br><br>b"},
        {"line feeds before a list are the list's own", L"text.\n\n<B1>item\n</B1>",
         L"text.<ul><li>item</li></ul>"},
        {"an unknown tag is dropped", L"x<unknown>y", L"xy"},
        {"an unknown short tag is dropped", L"a <b>c", L"a c"},
        {"a tag with a blank: the labels draw its start", L"x <a href=y>z", L"x &lt;a z"},
        {"text directly before \">\" is dropped", L"word> next", L" next"},
        {"a trailing line feed adds nothing", L"end\n", L"end"},
    };
    for (const MarkupCase& c : cases)
        EXPECT_EQ(Narrow(MarkupToHtml(c.markup)), Narrow(c.html)) << c.what;
}

TEST(HelpPageTest, ThePageIsMarkedTitledAndHoldsTheText)
{
    const std::wstring page = HelpPageHtml(L"<H1>Heading\n</H1>Fish & chips");
    // Stops the test on an empty page, since the next line reads the first character.
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page[0], L'\xFEFF');
    EXPECT_NE(page.find(L"<title>Orvel Backup Help</title>"), std::wstring::npos);
    EXPECT_NE(page.find(L"<body><h1>Heading</h1>Fish &amp; chips</body>"), std::wstring::npos);
    // The search starts at 1 to pass over the mark found at 0: a second mark inside the page would
    // be part of its text.
    EXPECT_EQ(page.find(L'\xFEFF', 1), std::wstring::npos);
}

// Every help text of the program becomes a page with balanced lists, items, headings and bold.
TEST(HelpPageTest, EveryHelpTextGivesBalancedHtml)
{
    PageHelpTexts();
    for (int slot = 0; slot < kHelpSlotCount; ++slot) {
        const std::wstring html = MarkupToHtml(PageHelpText(slot));
        for (const wchar_t* tag : {L"ul", L"li", L"h1", L"h2", L"b"}) {
            // The ">" is left off because an item may carry a style, as in <li
            // style="list-style:none">. The character after the name then decides: ">" or a blank
            // counts, so "<b" found at the start of "<br>" is followed by "r" and is not taken for
            // bold.
            const std::wstring open = std::wstring(L"<") + tag;
            const std::wstring close = std::wstring(L"</") + tag + L">";
            size_t opens = 0;
            size_t closes = 0;
            for (size_t at = html.find(open); at != std::wstring::npos; at = html.find(open, at + 1))
                if (html[at + open.size()] == L'>' || html[at + open.size()] == L' ')
                    ++opens;
            for (size_t at = html.find(close); at != std::wstring::npos; at = html.find(close, at + 1))
                ++closes;
            // An item opened twice and closed once gives 2 against 1 here. The counts say nothing
            // of the order of the tags, which the exact table above covers.
            EXPECT_EQ(opens, closes) << "slot " << slot << " tag " << Narrow(tag);
        }
        EXPECT_EQ(html.find(L"<BOLD>"), std::wstring::npos) << "slot " << slot;
        EXPECT_EQ(html.find(L"<B1>"), std::wstring::npos) << "slot " << slot;
    }
}

} // namespace
