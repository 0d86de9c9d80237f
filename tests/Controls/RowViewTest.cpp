#include <gtest/gtest.h>

#include "Controls/RowView.h"

namespace {

struct DragCase {
    const char* name;
    int height;
    int rows;
    int thumbExtra;
    int first;
    float offset;
    int moved;
    int wantFirst;
    bool wantJump;
};

// The thumb drag step: (height, rows, offset) to the first row shown. Short controls, where the
// thumb leaves no travel, move at least a row per pixel and never leave 0 ... rows - visible + 1.
TEST(RowViewTest, ThumbDragStepsStayInTheRows)
{
    const DragCase cases[] = {
        // A 300-pixel tree of 100 rows (12 visible): 89 steps of 205 / 89 pixels.
        {"short of a row", 300, 100, kTreeThumbExtra, 10, 0.0f, 2, 10, false},
        {"one row", 300, 100, kTreeThumbExtra, 10, 0.0f, 3, 11, false},
        {"long drag jumps", 300, 100, kTreeThumbExtra, 10, 0.0f, 40, 10 + 17, true},
        {"jump stops at the last row", 300, 100, kTreeThumbExtra, 80, 0.0f, 300, 89, true},
        {"jump back stops at 0", 300, 100, kTreeThumbExtra, 3, 0.0f, -200, 0, true},
        {"up at the top", 300, 100, kTreeThumbExtra, 0, 0.0f, -2, 0, false},
        {"down at the end", 300, 100, kTreeThumbExtra, 89, 0.0f, 2, 89, false},
        // A tree of one row more than fits (n = 2), up to 167 pixels: the measure would be 0 or less.
        {"150-pixel tree", 150, 6, kTreeThumbExtra, 0, 0.0f, 2, 1, false},
        {"150-pixel tree, far", 150, 6, kTreeThumbExtra, 0, 0.0f, 500, 2, true},
        {"167-pixel tree", 167, 7, kTreeThumbExtra, 0, 0.0f, 3, 2, false},
        // A 110-pixel list of one row more than fits (3 visible).
        {"110-pixel list", 110, 4, kListThumbExtra, 0, 0.0f, 1, 0, false},
        {"110-pixel list, far", 110, 4, kListThumbExtra, 0, 0.0f, 400, 2, true},
        {"110-pixel list, back", 110, 4, kListThumbExtra, 2, 0.0f, -400, 0, true},
        {"offset kept below a row", 300, 100, kTreeThumbExtra, 10, 0.5f, 0, 10, false},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int visible = VisibleRowsFor(c.height);
        const ThumbDragResult result =
            PlanThumbDrag(ThumbDragInput{c.height, c.rows, visible, c.thumbExtra, c.first, c.offset, c.moved});
        EXPECT_EQ(result.firstRow, c.wantFirst);
        EXPECT_EQ(result.jump, c.wantJump);
        EXPECT_GE(result.firstRow, 0);
        EXPECT_LE(result.firstRow, LastFirstRow(c.rows, visible));
    }
}

TEST(RowViewTest, TravelPerRowIsAtLeastOnePixel)
{
    for (int height = 40; height <= 400; ++height) {
        for (int rows = 0; rows <= 20; ++rows)
            EXPECT_GE(PixelsPerRow(height, rows, VisibleRowsFor(height), kTreeThumbExtra), 1.0f);
    }
}

TEST(RowViewTest, VisibleRowsLeaveTheHeaderOut)
{
    EXPECT_EQ(VisibleRowsFor(22 + 23 * 5), 5);
    EXPECT_EQ(VisibleRowsFor(22 + 23 * 5 - 1), 4);
    EXPECT_EQ(VisibleRowsFor(10), 0);
    EXPECT_EQ(LastFirstRow(10, 5), 6);
    EXPECT_EQ(LastFirstRow(3, 5), 0);
}

} // namespace
