/*
 * Checks the geometry of the stacked backup cards without a window: the area and strips, the
 * backup a click on a strip loads, and the sizes per depth. The tests share one area worked out
 * from a 700 x 540 page, so their coordinates hold for that size alone.
 */
#include <gtest/gtest.h>

#include "Forms/Pages/BackupCards.h"

#include <vector>

namespace {

// The page at 700 x 540: the area is (40, 70) - (680, 520). Depth d's strip spans
// 40 + 40 d < x < 680 - 40 d and 76 - (16 - d) d < y < 110 - (16 - d) d.
const RECT kArea = CardArea({0, 0, 700, 540});

TEST(BackupCards, AreaAndRects)
{
    EXPECT_EQ(kArea.left, 40);
    EXPECT_EQ(kArea.top, 70);
    EXPECT_EQ(kArea.right, 680);
    EXPECT_EQ(kArea.bottom, 520);
    const RECT front = CardRect(kArea, 0);
    EXPECT_EQ(front.top, 76);
    EXPECT_EQ(front.bottom, 520);
    // At depth 2 the sides move in by 80 and the strip rises by 14 * 2 = 28, from 76 - 110 to 48 -
    // 82.
    const RECT second = CardRect(kArea, 2);
    EXPECT_EQ(second.left, 120);
    EXPECT_EQ(second.top, 48);
    EXPECT_EQ(second.right, 600);
    EXPECT_EQ(second.bottom, 82);
}

TEST(BackupCards, ClickLoadsTheBackupOfTheCardHit)
{
    // The position is current minus depth, and 0 means nothing to load. With 8 shown, a hit at
    // depth 5 gives 3; with 3 shown it falls below 1 and gives 0. Strips overlap and the front one
    // wins: y = 65 lies in depths 1 and 2 and counts as 1. Edges are outside.
    struct Case {
        const char* what;
        int count, current;
        POINT point;
        int position;
    };
    const std::vector<Case> cases = {
        {"three backups, depth-2 header loads the oldest", 3, 3, {300, 50}, 1},
        {"three backups, depth-1 header", 3, 3, {300, 65}, 2},
        {"depth 0 is the shown backup", 3, 3, {300, 90}, 0},
        {"depth 5 holds no card with three backups", 3, 3, {300, 25}, 0},
        {"depth 5 with eight backups", 8, 8, {300, 25}, 3},
        {"one backup shown: nothing behind it", 3, 1, {300, 65}, 0},
        {"left edge of the depth-1 strip is outside", 3, 3, {80, 65}, 0},
        {"just inside the left edge", 3, 3, {81, 65}, 2},
        {"right edge of the depth-1 strip is outside", 3, 3, {640, 65}, 0},
        {"top edge of depth 1 falls to the card behind", 3, 3, {300, 61}, 1},
        {"above every strip", 8, 8, {300, 5}, 0},
        {"no backups", 0, 0, {300, 65}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CardHitPosition(c.count, c.current, kArea, c.point), c.position);
    }
}

TEST(BackupCards, SizesAndCaptions)
{
    // Both tables need an entry for each depth; missing ones would silently be zero.
    const int sizes[kCardDepths] = {14, 12, 10, 8, 6, 5, 4, 1};
    const int points[kCardDepths] = {11, 9, 7, 5, 3, 2, 1, 0}; // depth 7 draws no caption
    for (int depth = 0; depth < kCardDepths; ++depth) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(CardSize(depth), sizes[depth]);
        EXPECT_EQ(CardCaptionPoints(depth), points[depth]);
    }
}

} // namespace
