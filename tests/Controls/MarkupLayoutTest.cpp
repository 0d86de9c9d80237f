/*
 * Runs LayoutMarkup on short texts and compares where words, bullets and orbs land with positions
 * worked out by hand. Measure stands in for a real font, so the expected positions are plain sums
 * of character widths and no window is made. Lay supplies the common arguments; Words and Orbs
 * then split the resulting items by kind, while LineCount looks at all of them. The expected
 * numbers depend on Measure and on the width given to Lay: change either and the tables must be
 * worked out again.
 */
#include <gtest/gtest.h>

#include "Controls/MarkupLayout.h"

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// Measures as a monospaced font would: 6 pixels a character (7 in bold), a line of points + 3
// pixels. A lone line feed is one line high and no wide.
MarkupBox Measure(const std::wstring& text, MarkupFont font, float x, float y)
{
    // Line breaks are left out of the count, so L"one\n" measures 18 pixels, the same as L"one".
    size_t shown = 0;
    for (wchar_t c : text)
        if (c != L'\n' && c != L'\r')
            ++shown;
    const float perCharacter = font.bold ? 7.0f : 6.0f;
    return MarkupBox{x, y, perCharacter * shown, font.points + 3.0f};
}

struct Placed {
    std::wstring text;
    float x;
    float y;
    float points;
    bool bold;
    // EXPECT_EQ on whole vectors needs this operator. Comparing floats exactly works because the
    // expected values are small whole numbers, which a float holds exactly.
    bool operator==(const Placed& other) const
    {
        return text == other.text && x == other.x && y == other.y && points == other.points && bold == other.bold;
    }
};

// GoogleTest prints a failed comparison through this, showing words and positions instead of raw
// bytes. The cast to char suits the ASCII texts used here.
std::ostream& operator<<(std::ostream& out, const Placed& placed)
{
    std::string text;
    for (wchar_t c : placed.text)
        text += c == L'\n' ? std::string("\\n") : std::string(1, static_cast<char>(c));
    return out << "{\"" << text << "\", " << placed.x << ", " << placed.y << ", " << placed.points << ", "
               << (placed.bold ? "bold" : "regular") << "}";
}

struct Orb {
    float x;
    float y;
    int size;
    uint32_t colour;
    std::wstring caption;
};

std::vector<Placed> Words(const MarkupLayout& layout)
{
    std::vector<Placed> words;
    for (const MarkupItem& item : layout.items)
        if (item.kind == MarkupItem::Word)
            words.push_back({item.text, item.x, item.y, item.font.points, item.font.bold});
    return words;
}

std::vector<Orb> Orbs(const MarkupLayout& layout)
{
    std::vector<Orb> orbs;
    for (const MarkupItem& item : layout.items)
        if (item.kind == MarkupItem::Orb)
            orbs.push_back({item.x, item.y, item.orbSize, item.colour, item.text});
    return orbs;
}

// Counts distinct y values over words and orbs alike, so items on one line must have exactly the
// same y. An empty layout gives 0.
size_t LineCount(const MarkupLayout& layout)
{
    std::set<float> rows;
    for (const MarkupItem& item : layout.items)
        rows.insert(item.y);
    return rows.size();
}

// A label 200 pixels wide at the program's mark-up font size 12: words are set at 9 points, 12
// pixels a line, and wrap where they would pass 184.
MarkupLayout Lay(const std::wstring& text, float width = 200.0f)
{
    return LayoutMarkup(text, 12, width, Measure);
}

struct Case {
    const char* what;
    std::wstring text;
    std::vector<Placed> words;
    std::vector<std::wstring> dropped;
    size_t lines;
    // Follows the line of the last word: the heading case holds words of 18 points, yet expects 12
    // because it ends in a 9-point word (9 + 3).
    float height;
};

TEST(MarkupLayoutTest, WordsTagsAndDroppedTokens)
{
    // In the bold case A is 7 wide, so the space sits at 7 and b at 7 + 6 = 13. Dropped tokens
    // take no room: "x " and "y " are 12 each, which puts the 2 at 24.
    const std::vector<Case> cases = {
        {"two words on one line", L"Hello world",
         {{L"Hello ", 0, 0, 9, false}, {L"world", 36, 0, 9, false}}, {}, 1, 12},
        {"the last word is drawn", L"end", {{L"end", 0, 0, 9, false}}, {}, 1, 12},
        {"the empty text", L"", {}, {}, 0, 0},
        {"a line feed starts the next line", L"one\ntwo",
         {{L"one\n", 0, 0, 9, false}, {L"two", 0, 12, 9, false}}, {}, 2, 24},
        {"tags in any case", L"<bold>A</Bold> b",
         {{L"A", 0, 0, 9, true}, {L" ", 7, 0, 9, false}, {L"b", 13, 0, 9, false}}, {}, 1, 12},
        {"an unknown tag and a word before > are dropped", L"x <FOO>y 3>2",
         {{L"x ", 0, 0, 9, false}, {L"y ", 12, 0, 9, false}, {L"2", 24, 0, 9, false}}, {L"<FOO>", L"3>"}, 1, 12},
        {"a lone < is drawn", L"a < b",
         {{L"a ", 0, 0, 9, false}, {L"< ", 12, 0, 9, false}, {L"b", 24, 0, 9, false}}, {}, 1, 12},
        {"H3 and H4 both at 14 points", L"<H3>a</H3><h4>b</h4>",
         {{L"a", 0, 0, 14, false}, {L"b", 6, 0, 14, false}}, {}, 1, 17},
        {"any heading's end returns to the label's size", L"<H2>big<H1>bigger</H2> small",
         {{L"big", 0, 0, 16, false}, {L"bigger", 18, 0, 18, false}, {L" ", 54, 0, 9, false},
          {L"small", 60, 0, 9, false}},
         {}, 1, 12},
        {"a tab indents this line and the next", L"<TAB>x\ny</TAB>\nz",
         {{L"x\n", 30, 0, 9, false}, {L"y", 30, 12, 9, false}, {L"\n", 0, 12, 9, false}, {L"z", 0, 24, 9, false}},
         {}, 3, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MarkupLayout layout = Lay(c.text);
        EXPECT_EQ(Words(layout), c.words);
        EXPECT_EQ(layout.dropped, c.dropped);
        EXPECT_EQ(LineCount(layout), c.lines);
        EXPECT_EQ(layout.height, c.height);
    }
}

TEST(MarkupLayoutTest, WordsWrapAtTheRightEdgeLessSixteen)
{
    // 100 wide: a word may reach 84.
    const MarkupLayout fits = Lay(L"aaaaaaa bbbbbb", 100.0f);
    EXPECT_EQ(Words(fits), (std::vector<Placed>{{L"aaaaaaa ", 0, 0, 9, false}, {L"bbbbbb", 48, 0, 9, false}}));
    // A seventh b would end at 90, past 84, so the whole word moves to the next line.
    const MarkupLayout wraps = Lay(L"aaaaaaa bbbbbbb", 100.0f);
    EXPECT_EQ(Words(wraps), (std::vector<Placed>{{L"aaaaaaa ", 0, 0, 9, false}, {L"bbbbbbb", 0, 12, 9, false}}));
    EXPECT_EQ(wraps.height, 24.0f) << "the text ends where its last word went";
}

TEST(MarkupLayoutTest, BulletsAndOrbsStartTheLineAndIndentWhatFollows)
{
    // Text before the bullet stays where it is; the bullet goes to the line's start; the item and its
    // wrapped continuation start at the width of "<BUL>" (30).
    const MarkupLayout bullet = Lay(L"Intro <B1>alpha beta gamma delta epsilon zeta</B1>\nafter");
    const std::vector<Orb> orbs = Orbs(bullet);
    ASSERT_EQ(orbs.size(), 1u);
    EXPECT_EQ(orbs[0].x, 30.0f);
    EXPECT_EQ(orbs[0].y, 0.0f);
    EXPECT_EQ(orbs[0].size, 8);
    EXPECT_EQ(orbs[0].colour, 0xFF969696u);
    const std::vector<Placed> words = Words(bullet);
    ASSERT_GE(words.size(), 8u);
    EXPECT_EQ(words[0], (Placed{L"Intro ", 0, 0, 9, false}));
    EXPECT_EQ(words[1], (Placed{L"alpha ", 30, 0, 9, false}));
    // From 30, the words alpha to delta fill the line up to 168. Epsilon would reach at least 210,
    // past the limit of 184, so it opens the second line.
    bool wrapped = false;
    for (const Placed& word : words)
        if (word.y == 12.0f && word.text != L"\n" && word.text != L"after") {
            EXPECT_EQ(word.x, 30.0f) << "the continuation line is indented";
            wrapped = true;
            break;
        }
    EXPECT_TRUE(wrapped) << "the item is long enough to wrap";
    EXPECT_EQ(words.back(), (Placed{L"after", 0, 24, 9, false})) << "the end tag takes the indent away";

    struct OrbCase {
        const wchar_t* tag;
        float x;
        int size;
        uint32_t colour;
        const wchar_t* caption;
        // Where the text after the tag starts: 48 beside the 32-pixel orbs, 30 for the 8-pixel
        // ones.
        float indent;
    };
    const std::vector<OrbCase> orbCases = {
        {L"<ORBRED>", 10, 32, 0xFFF00000, L"X", 48},    {L"<ORBYELLOW>", 10, 32, 0xFFF0F000, L"!", 48},
        {L"<ORBGREEN>", 10, 32, 0xFF00F000, L"!", 48},  {L"<ORBEXCLUDED>", 30, 8, 0xFFFA0000, L"X", 30},
        {L"<ORBDIFF>", 30, 8, 0xFFFAFA00, L"O", 30},    {L"<ORBMISS>", 30, 8, 0xFFFAFAFA, L"O", 30},
        {L"<ORBEXISTS>", 30, 8, 0xFF009600, L"O", 30},
    };
    for (const OrbCase& c : orbCases) {
        SCOPED_TRACE(std::string(c.tag, c.tag + wcslen(c.tag)));
        // The line feed puts the tag on the second line, at y 12. The 60 pixels of text before the
        // tag show that the orb's x does not depend on what precedes it.
        const MarkupLayout layout = Lay(std::wstring(L"first\nsome text ") + c.tag + L"status");
        const std::vector<Orb> found = Orbs(layout);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].x, c.x);
        EXPECT_EQ(found[0].y, 12.0f);
        EXPECT_EQ(found[0].size, c.size);
        EXPECT_EQ(found[0].colour, c.colour);
        EXPECT_EQ(found[0].caption, c.caption);
        EXPECT_EQ(Words(layout).back(), (Placed{L"status", c.indent, 12, 9, false}));
    }
}

} // namespace
