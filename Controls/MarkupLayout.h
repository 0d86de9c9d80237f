#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The layout of a mark-up text: words placed left to right and top to bottom, wrapped at the
// right edge, fonts switched by tags, bullets and coloured orbs put at the start of a line. It
// needs no window: the caller measures text.

struct MarkupFont {
    float points;
    bool bold;
    bool operator==(const MarkupFont& other) const { return points == other.points && bold == other.bold; }
};

// Where measured text would sit and how large it is, in layout coordinates.
struct MarkupBox {
    float x;
    float y;
    float width;
    float height;
};

// Measures `text` in `font` laid out from (x, y).
using MarkupMeasure = std::function<MarkupBox(const std::wstring& text, MarkupFont font, float x, float y)>;

struct MarkupItem {
    enum Kind { Word, Orb } kind;
    // The word (with the blank or line feed that ended it), or the orb's caption.
    std::wstring text;
    MarkupFont font;
    // A word's place; for an orb, its x and the pen's row.
    float x;
    float y;
    // An orb's size, colour, offset below the row, and whether that place is rounded down (else
    // cut to its integer part).
    int orbSize;
    uint32_t colour;
    float orbDrop;
    bool orbFloor;
    // How far outside a painted band the item may start and still be drawn.
    int margin;
};

struct MarkupLayout {
    std::vector<MarkupItem> items;
    // Tokens ending in ">" that are no tag: never drawn.
    std::vector<std::wstring> dropped;
    // The bottom of the last measured item (0 for an empty text).
    float height = 0.0f;
};

// Lays out `text` for a label of `clientWidth` whose own font size is `fontSize` (words are set at
// fontSize - 3 points until a tag says otherwise).
MarkupLayout LayoutMarkup(const std::wstring& text, int fontSize, float clientWidth, const MarkupMeasure& measure);
