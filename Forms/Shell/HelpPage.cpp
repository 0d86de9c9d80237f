/*
 * Turns help mark-up into HTML in one pass over the characters. MarkupToHtml cuts the text into
 * tags and words and feeds them to an HtmlWriter. A tag only changes the wanted state; elements
 * are written when the next visible text arrives, by closing and opening until the open state
 * matches the wanted one. Elements therefore nest as list, item, heading, bold, whatever order the
 * tags came in.
 */
#include "Forms/Shell/HelpPage.h"

#include <cwctype>

namespace {

enum class ItemKind { None, Bullet, Indent };

// What the text asks for at the current word, and what the HTML written so far has open.
struct HtmlState {
    int heading = 0;
    bool bold = false;
    ItemKind item = ItemKind::None;
    // Number of the current item, 0 outside items. Two bullets in a row have the same kind, so
    // only the number shows that a new item has begun.
    int itemSerial = 0;
};

const wchar_t* const kBulletTags[] = {L"<B1>",        L"<ORBRED>",  L"<ORBYELLOW>", L"<ORBGREEN>",
                                      L"<ORBEXCLUDED>", L"<ORBDIFF>", L"<ORBMISS>",   L"<ORBEXISTS>"};
const wchar_t* const kItemEnds[] = {L"</B1>",      L"</ORBRED>",  L"</ORBYELLOW>", L"</ORBGREEN>", L"</ORBEXCLUDED>",
                                    L"</ORBDIFF>", L"</ORBMISS>", L"</ORBEXISTS>", L"</TAB>"};
// The position gives the level: the H3 tag at index 2 becomes heading 3.
const wchar_t* const kHeadingTags[] = {L"<H1>", L"<H2>", L"<H3>", L"<H4>"};
const wchar_t* const kHeadingEnds[] = {L"</H1>", L"</H2>", L"</H3>", L"</H4>"};

std::wstring Upper(const std::wstring& text)
{
    std::wstring upper = text;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    return upper;
}

template <size_t N>
int IndexOf(const wchar_t* const (&tags)[N], const std::wstring& tag)
{
    for (size_t i = 0; i < N; ++i)
        if (tag == tags[i])
            return static_cast<int>(i);
    return -1;
}

void AppendEscaped(const std::wstring& text, std::wstring& out)
{
    for (const wchar_t c : text) {
        if (c == L'&')
            out += L"&amp;";
        else if (c == L'<')
            out += L"&lt;";
        else if (c == L'>')
            out += L"&gt;";
        else
            out += c;
    }
}

class HtmlWriter {
public:
    void Token(const std::wstring& token);
    void Word(const std::wstring& word);
    std::wstring Finish();

private:
    bool SameBlock() const { return open_.heading == wanted_.heading && open_.itemSerial == wanted_.itemSerial; }
    void CloseBlock();
    void OpenBlock();
    void Text(const std::wstring& text);

    HtmlState wanted_;
    HtmlState open_;
    bool listOpen_ = false;
    int pendingBreaks_ = 0;
    int serials_ = 0;
    std::wstring out_;
};

// Compares in upper case, so the tag tables must stay upper case. Any heading end tag ends any
// heading, and any item end tag ends any item.
void HtmlWriter::Token(const std::wstring& token)
{
    const std::wstring tag = Upper(token);
    if (tag == L"<BOLD>" || tag == L"</BOLD>") {
        wanted_.bold = tag == L"<BOLD>";
    } else if (const int heading = IndexOf(kHeadingTags, tag); heading >= 0) {
        wanted_.heading = heading + 1;
    } else if (IndexOf(kHeadingEnds, tag) >= 0) {
        wanted_.heading = 0;
    } else if (IndexOf(kBulletTags, tag) >= 0 || tag == L"<TAB>") {
        wanted_.item = tag == L"<TAB>" ? ItemKind::Indent : ItemKind::Bullet;
        wanted_.itemSerial = ++serials_;
    } else if (IndexOf(kItemEnds, tag) >= 0) {
        wanted_.item = ItemKind::None;
        wanted_.itemSerial = 0;
    }
    // Anything else is no tag: the labels never draw it.
}

void HtmlWriter::Word(const std::wstring& word)
{
    // The line feed is held back, since only the next text shows whether it falls inside a block
    // or at its end.
    const bool lineEnds = !word.empty() && word.back() == L'\n';
    Text(lineEnds ? word.substr(0, word.size() - 1) : word);
    if (lineEnds)
        ++pendingBreaks_;
}

void HtmlWriter::Text(const std::wstring& text)
{
    if (text.empty())
        return;
    if (!SameBlock()) {
        // Blanks between blocks show nothing: no block is opened for them.
        if (text.find_first_not_of(L' ') == std::wstring::npos)
            return;
        CloseBlock();
        OpenBlock();
    }
    for (; pendingBreaks_ > 0; --pendingBreaks_)
        out_ += L"<br>";
    if (open_.bold != wanted_.bold) {
        out_ += wanted_.bold ? L"<b>" : L"</b>";
        open_.bold = wanted_.bold;
    }
    AppendEscaped(text, out_);
}

// Closes from the inside out. An item stays open when only the heading changes, and the list stays
// open when another item follows.
void HtmlWriter::CloseBlock()
{
    if (open_.bold)
        out_ += L"</b>";
    if (open_.heading != 0)
        out_ += L"</h" + std::to_wstring(open_.heading) + L">";
    if (open_.itemSerial != 0 && open_.itemSerial != wanted_.itemSerial)
        out_ += L"</li>";
    if (listOpen_ && wanted_.itemSerial == 0) {
        out_ += L"</ul>";
        listOpen_ = false;
    }
    // A line feed that ends a heading or an item is that block's own end.
    pendingBreaks_ = 0;
    open_.bold = false;
    open_.heading = 0;
}

void HtmlWriter::OpenBlock()
{
    if (wanted_.itemSerial != 0 && wanted_.itemSerial != open_.itemSerial) {
        if (!listOpen_)
            out_ += L"<ul>";
        listOpen_ = true;
        out_ += wanted_.item == ItemKind::Indent ? L"<li style=\"list-style:none\">" : L"<li>";
    }
    open_.itemSerial = wanted_.itemSerial;
    open_.item = wanted_.item;
    if (wanted_.heading != 0)
        out_ += L"<h" + std::to_wstring(wanted_.heading) + L">";
    open_.heading = wanted_.heading;
}

std::wstring HtmlWriter::Finish()
{
    // An empty wanted state makes CloseBlock close everything still open. Line feeds at the end of
    // the text are dropped with it.
    wanted_ = HtmlState{};
    CloseBlock();
    return std::move(out_);
}

} // namespace

std::wstring MarkupToHtml(const std::wstring& markup)
{
    // Cut into tokens and words exactly as the labels' layout does, so the page drops what a label
    // drops.
    HtmlWriter writer;
    size_t start = 0;
    const size_t n = markup.size();
    for (size_t i = 0; i < n; ++i) {
        const wchar_t c = markup[i];
        // A closing bracket ends a token wherever it began, so plain text running straight into
        // one goes to Token and vanishes.
        if (c == L'>') {
            writer.Token(markup.substr(start, i - start + 1));
            start = i + 1;
            continue;
        }
        // A word keeps the blank or line feed that ends it: "a b" gives "a " and "b". A tag left
        // unclosed at the end of the text arrives here as a word and is escaped.
        if (c == L' ' || c == L'\n' || i + 1 == n || markup[i + 1] == L'<') {
            writer.Word(markup.substr(start, i - start + 1));
            start = i + 1;
        }
    }
    return writer.Finish();
}

std::wstring HelpPageHtml(const std::wstring& helpText)
{
    // The character after the byte-order mark must not be a hex digit, or it would become part of
    // the escape.
    return L"\xFEFF<!DOCTYPE html>\n<html><head><title>Orvel Backup Help</title></head>\n<body>" +
           MarkupToHtml(helpText) + L"</body></html>\n";
}
