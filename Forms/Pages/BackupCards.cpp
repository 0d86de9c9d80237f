/*
 * Works out where the stacked backup cards lie and which of them a click hits. Painting and
 * hit-testing share RaisedTop and the step of 40 pixels a side, so a change to one formula moves
 * both.
 */
#include "Forms/Pages/BackupCards.h"

namespace {

constexpr int kSizes[kCardDepths] = {14, 12, 10, 8, 6, 5, 4, 1};

// The card's top edge is raised by (16 - d) d pixels; its strip is 34 pixels high.
int RaisedTop(const RECT& area, int depth)
{
    return area.top - (16 - depth) * depth + 6;
}

bool Inside(const RECT& area, int depth, POINT point)
{
    const int top = RaisedTop(area, depth);
    return area.left + 40 * depth < point.x && point.x < area.right - 40 * depth && top < point.y &&
           point.y < top + 34;
}

} // namespace

RECT CardArea(const RECT& client)
{
    return {client.left + 40, client.top + 70, client.right - 20, client.bottom - 20};
}

RECT CardRect(const RECT& area, int depth)
{
    if (depth <= 0)
        return {area.left, area.top + 6, area.right, area.bottom};
    const int top = RaisedTop(area, depth);
    return {area.left + 40 * depth, top, area.right - 40 * depth, top + 34};
}

int CardSize(int depth)
{
    return depth >= 0 && depth < kCardDepths ? kSizes[depth] : 0;
}

int CardCaptionPoints(int depth)
{
    const int points = CardSize(depth) - 3;
    return points >= 1 ? points : 0;
}

int CardHitPosition(int count, int current, const RECT& area, POINT point)
{
    if (current < 2 || current > count)
        return 0;
    // Strips overlap, so the search runs from the front. With area.top 70, depth 0 spans 76 to 110
    // and depth 1 spans 61 to 95; a click at 80 belongs to the front card.
    for (int depth = 0; depth < kCardDepths; ++depth) {
        if (!Inside(area, depth, point))
            continue;
        // With current 3, depths 1 and 2 give positions 2 and 1; depth 3 has no backup behind it.
        if (depth == 0 || depth > current - 1)
            return 0;
        return current - depth;
    }
    return 0;
}
