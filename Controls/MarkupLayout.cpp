/*
 * Walk cuts the text into words and into tokens ending in ">" in one pass from left to right.
 * PlaceWord measures each word, wraps it and adds an item; Token tries fonts, indents and orbs in
 * turn and keeps the rest in `dropped`. They share one pen (penX_, penY_), the indent margin_ and
 * the current font_, so a tag affects just what follows it. A Layouter serves one text: Walk once,
 * then Take, which moves the result out.
 */
#include "Controls/MarkupLayout.h"

#include <cwctype>

namespace {

// A tag that puts a bullet or an orb at the start of the pen's line; the text after it (and its
// wrapped lines) starts at the width of `measured` in the current font.
struct OrbTag {
    const wchar_t* tag;
    const wchar_t* measured;
    int x;
    float drop;
    bool floorRow;
    int size;
    uint32_t colour;
    const wchar_t* caption;
    int margin;
};

// The yellow and green orbs measure "<ORBRED>" as well: all three leave the same indent.
const OrbTag kOrbTags[] = {
    {L"<B1>", L"<BUL>", 30, 4.0f, false, 8, 0xFF969696, L"", 17},
    {L"<ORBRED>", L"<ORBRED>", 10, 0.0f, true, 32, 0xFFF00000, L"X", 34},
    {L"<ORBYELLOW>", L"<ORBRED>", 10, 0.0f, true, 32, 0xFFF0F000, L"!", 34},
    {L"<ORBGREEN>", L"<ORBRED>", 10, 0.0f, true, 32, 0xFF00F000, L"!", 34},
    {L"<ORBEXCLUDED>", L"<ORB>", 30, 10.0f, true, 8, 0xFFFA0000, L"X", 17},
    {L"<ORBDIFF>", L"<ORB>", 30, 2.0f, true, 8, 0xFFFAFA00, L"O", 17},
    {L"<ORBMISS>", L"<ORB>", 30, 2.0f, true, 8, 0xFFFAFAFA, L"O", 17},
    {L"<ORBEXISTS>", L"<ORB>", 30, 2.0f, true, 8, 0xFF009600, L"O", 34},
};

const wchar_t* const kIndentEnds[] = {L"</B1>",      L"</ORBRED>",  L"</ORBYELLOW>", L"</ORBGREEN>", L"</ORBEXCLUDED>",
                                      L"</ORBDIFF>", L"</ORBMISS>", L"</ORBEXISTS>", L"</TAB>"};

struct SizeTag {
    const wchar_t* tag;
    float points;
};
const SizeTag kHeadings[] = {{L"<H1>", 18.0f}, {L"<H2>", 16.0f}, {L"<H3>", 14.0f}, {L"<H4>", 14.0f}};
const wchar_t* const kHeadingEnds[] = {L"</H1>", L"</H2>", L"</H3>", L"</H4>"};

constexpr int kWordMargin = 30;
constexpr float kRightGap = 16.0f;

class Layouter {
public:
    Layouter(int fontSize, float clientWidth, const MarkupMeasure& measure)
        : baseSize_(static_cast<float>(fontSize - 3)), clientWidth_(clientWidth), measure_(measure),
          font_{baseSize_, false}
    {
    }

    void Walk(const std::wstring& text);
    MarkupLayout Take();

private:
    void Token(const std::wstring& token);
    bool FontTag(const std::wstring& tag);
    bool IndentTag(const std::wstring& tag);
    bool OrbTagFound(const std::wstring& tag);
    void PlaceOrb(const OrbTag& orb);
    void PlaceWord(const std::wstring& word);
    MarkupBox Measure(const std::wstring& text, float x);

    // Declared before font_, since members are initialised in this order and font_ takes its
    // points from it: a font size of 15 gives 12 points.
    const float baseSize_;
    const float clientWidth_;
    // A reference to the caller's function, which has to outlive the Layouter; LayoutMarkup keeps
    // both within one call.
    const MarkupMeasure& measure_;
    MarkupFont font_;
    float penX_ = 0.0f;
    float penY_ = 0.0f;
    float margin_ = 0.0f;
    bool measured_ = false;
    MarkupBox last_ = {};
    MarkupLayout layout_;
};

std::wstring Upper(const std::wstring& text)
{
    std::wstring upper = text;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    return upper;
}

void Layouter::Walk(const std::wstring& text)
{
    size_t start = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const wchar_t c = text[i];
        if (c == L'>') {
            Token(text.substr(start, i - start + 1));
            start = i + 1;
            continue;
        }
        // A word keeps the blank or line feed that ends it, and one that touches a tag ends just
        // before the "<". So "a <H1>Hi" gives the word "a ", the token "<H1>" and the word "Hi",
        // while in "5 > 3" the lone ">" is a token and is dropped.
        const bool endsWord = c == L' ' || c == L'\n' || i + 1 == n || text[i + 1] == L'<';
        if (endsWord) {
            PlaceWord(text.substr(start, i - start + 1));
            start = i + 1;
        }
    }
}

void Layouter::Token(const std::wstring& token)
{
    const std::wstring tag = Upper(token);
    if (FontTag(tag) || IndentTag(tag) || OrbTagFound(tag))
        return;
    layout_.dropped.push_back(token);
}

bool Layouter::FontTag(const std::wstring& tag)
{
    if (tag == L"<BOLD>" || tag == L"</BOLD>") {
        font_.bold = tag == L"<BOLD>";
        return true;
    }
    for (const SizeTag& heading : kHeadings)
        if (tag == heading.tag) {
            font_.points = heading.points;
            return true;
        }
    for (const wchar_t* end : kHeadingEnds)
        if (tag == end) {
            // Any heading end restores the base size, whichever heading was open, so headings do
            // not nest.
            font_.points = baseSize_;
            return true;
        }
    return false;
}

bool Layouter::IndentTag(const std::wstring& tag)
{
    if (tag == L"<TAB>") {
        penX_ = margin_ = 30.0f;
        return true;
    }
    for (const wchar_t* end : kIndentEnds)
        if (tag == end) {
            // The row stays the same: a word right after an end tag, with no line feed between,
            // starts at x 0 of the current row.
            penX_ = margin_ = 0.0f;
            return true;
        }
    return false;
}

bool Layouter::OrbTagFound(const std::wstring& tag)
{
    for (const OrbTag& orb : kOrbTags)
        if (tag == orb.tag) {
            PlaceOrb(orb);
            return true;
        }
    return false;
}

MarkupBox Layouter::Measure(const std::wstring& text, float x)
{
    last_ = measure_(text, font_, x, penY_);
    measured_ = true;
    return last_;
}

void Layouter::PlaceOrb(const OrbTag& orb)
{
    penX_ = 0.0f;
    const MarkupBox box = Measure(orb.measured, penX_);
    MarkupItem item{MarkupItem::Orb, orb.caption,   font_,  static_cast<float>(orb.x), penY_,
                    orb.size,        orb.colour,    orb.drop, orb.floorRow,            orb.margin};
    layout_.items.push_back(item);
    penX_ = margin_ = box.width;
}

void Layouter::PlaceWord(const std::wstring& word)
{
    MarkupBox box = Measure(word, penX_);
    // With a client width of 200 the limit is 184: at penX_ 150 a word 40 wide would end at 190,
    // so it moves down. The test is made once, so a word wider than the row is placed whole on the
    // next one.
    if (penX_ + box.width > clientWidth_ - kRightGap) {
        penX_ = margin_;
        penY_ += box.height;
        // The text's height is read from the last box: it follows the word to its new line.
        last_.x = penX_;
        last_.y = penY_;
    }
    layout_.items.push_back(MarkupItem{MarkupItem::Word, word, font_, penX_, penY_, 0, 0, 0.0f, false, kWordMargin});
    if (word.find(L'\n') != std::wstring::npos) {
        // A line feed returns to the indent, not to x 0, so the lines below an orb stay aligned
        // until an end tag.
        penX_ = margin_;
        penY_ += box.height;
    } else {
        penX_ += box.width;
    }
}

MarkupLayout Layouter::Take()
{
    // Tags other than orbs measure nothing, so a text made of them alone has height 0.
    layout_.height = measured_ ? last_.y + last_.height : 0.0f;
    return std::move(layout_);
}

} // namespace

MarkupLayout LayoutMarkup(const std::wstring& text, int fontSize, float clientWidth, const MarkupMeasure& measure)
{
    Layouter layouter(fontSize, clientWidth, measure);
    layouter.Walk(text);
    return layouter.Take();
}
