#pragma once
#include <windows.h>

// The restore explorer's stack of backup cards: the shown backup in front (depth 0), up to seven
// older ones behind it as header strips, each raised and narrowed by its depth. Pure geometry;
// the page paints and hit-tests with it on the user-interface thread.

constexpr int kCardDepths = 8;

// The card area: the page's client rectangle inset by 40 left, 70 top, 20 right and 20 bottom.
RECT CardArea(const RECT& client);

// The card of `depth` (0..7) in `area`.
RECT CardRect(const RECT& area, int depth);

// The card's size figure of `depth` (14 for the front card down to 1 for the backmost).
int CardSize(int depth);

// The caption's point size of the card of `depth`; 0 when the card draws no caption.
int CardCaptionPoints(int depth);

// The position (1-based) a click at `point` loads, with `count` backups and `current` the shown
// one; 0 when the click hits no card behind the front one.
int CardHitPosition(int count, int current, const RECT& area, POINT point);
