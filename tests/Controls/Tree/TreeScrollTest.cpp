#include <gtest/gtest.h>

#include "tests/Controls/Tree/TreeFixture.h"
#include "Controls/ControlWindow.h"
#include "tests/support/FreeBrushes.h"

// Scrolling the tree by wheel, arrows and thumb, short trees that leave the thumb no travel, and
// the GDI objects of many expansions and paints.
namespace {

using TreeScrollTest = TreeFixture;

void FillRows(OrvelTreeState& tree, int count)
{
    tree.rows.clear();
    for (int i = 0; i < count; ++i) {
        TreeRow row;
        row.text = L"Row " + std::to_wstring(i);
        row.path = L"Q:\\missing\\row" + std::to_wstring(i) + L"\\";
        tree.rows.push_back(row);
    }
    InvalidateRect(tree.window, nullptr, FALSE);
    UpdateWindow(tree.window);
}

bool XdoTool(const std::wstring& arguments)
{
    return StartLinuxProgram(L"/usr/bin/xdotool", arguments);
}

std::wstring ScreenAt(HWND window, int x, int y)
{
    const POINT on = ScreenPointOf(window, x, y);
    return std::to_wstring(on.x) + L" " + std::to_wstring(on.y);
}

TEST_F(TreeScrollTest, AThousandRowsScrollByWheelArrowsAndThumbWithinTheirEnds)
{
    MakeTree(TREE_RESTORE_TARGET);
    OrvelTreeState& tree = Tree();
    FillRows(tree, 1000);
    ASSERT_EQ(tree.visibleRows, 12);
    ASSERT_TRUE(tree.scrollBarShown);
    const int last = 1000 - 12 + 1;

    // The wheel: one row per turn, whatever its size; the tree takes the focus under the pointer.
    SetFocus(parent_.window);
    ASSERT_TRUE(XdoTool(L"mousemove " + ScreenAt(tree_, 100, 100) + L" sleep 0.2 click --repeat 3 --delay 40 5"));
    EXPECT_TRUE(PumpUntil([&] { return tree.firstRow == 3; }));
    SendMessageW(tree_, WM_MOUSEWHEEL, MAKEWPARAM(0, 3 * WHEEL_DELTA), MAKELPARAM(100, 100));
    EXPECT_EQ(tree.firstRow, 2);
    // The arrows.
    const RECT client = ClientRectOf(tree_);
    ASSERT_TRUE(RealClick(tree_, client.right - 8, client.bottom - 6, 1, [&] { return tree.firstRow == 3; }));
    ASSERT_TRUE(RealClick(tree_, client.right - 8, 30, 1, [&] { return tree.firstRow == 2; }));

    // The thumb dragged down the track again and again: the last row, no further. (A row is at
    // least a pixel of travel, so a thousand rows take more than one track's length.)
    auto dragThumb = [&](int toY) {
        UpdateWindow(tree_);
        const int from = (tree.thumb.top + tree.thumb.bottom) / 2;
        const int before = tree.firstRow;
        if (!XdoTool(L"mousemove " + ScreenAt(tree_, client.right - 8, from) + L" mousedown 1 sleep 0.05 mousemove " +
                     ScreenAt(tree_, client.right - 8, (from + toY) / 2) + L" sleep 0.05 mousemove " +
                     ScreenAt(tree_, client.right - 8, toY) + L" sleep 0.05 mouseup 1"))
            return false;
        return PumpUntil([&] { return tree.firstRow != before && !tree.dragging; }, 3000);
    };
    for (int i = 0; i < 12 && tree.firstRow < last; ++i)
        ASSERT_TRUE(dragThumb(client.bottom - 2)) << "drag " << i;
    EXPECT_EQ(tree.firstRow, last);
    EXPECT_FALSE(dragThumb(client.bottom - 2)) << "no row past the last";
    EXPECT_EQ(tree.firstRow, last);
    for (int i = 0; i < 3; ++i)
        SendMessageW(tree_, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(100, 100));
    EXPECT_EQ(tree.firstRow, last) << "the wheel stops at the last row";
    UpdateWindow(tree_);
    EXPECT_TRUE(SaveScreenshot(L"tree-scrolled.png"));

    // Back to the top by the thumb, and the wheel stops at 0.
    for (int i = 0; i < 12 && tree.firstRow > 0; ++i)
        ASSERT_TRUE(dragThumb(kRowHeight + 1)) << "drag up " << i;
    EXPECT_EQ(tree.firstRow, 0);
    SendMessageW(tree_, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(100, 100));
    EXPECT_EQ(tree.firstRow, 0);
}

// A long drag repaints the whole tree at its new place; a short one moves the rows' pixels and
// paints only the row it uncovers.
TEST_F(TreeScrollTest, ALongDragRepaintsEverythingAShortOneOnlyTheNewRow)
{
    MakeTree(TREE_RESTORE_TARGET);
    OrvelTreeState& tree = Tree();
    FillRows(tree, 1000);
    const RECT client = ClientRectOf(tree_);
    const int x = client.right - 8;
    const int y = (tree.thumb.top + tree.thumb.bottom) / 2;
    SendMessageW(tree_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    ASSERT_TRUE(tree.dragging);
    SendMessageW(tree_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y + 1));
    RECT update = {};
    EXPECT_FALSE(GetUpdateRect(tree_, &update, FALSE)) << "one row: no paint of the whole";
    SendMessageW(tree_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y + 40));
    ASSERT_TRUE(GetUpdateRect(tree_, &update, FALSE));
    EXPECT_EQ(update.top, 0);
    EXPECT_EQ(update.bottom, client.bottom);
    EXPECT_GT(tree.firstRow, 3);
    SendMessageW(tree_, WM_LBUTTONUP, 0, MAKELPARAM(x, y + 40));
    EXPECT_FALSE(tree.dragging);
}

// A window over the tree: one row of scrolling can't copy what lies under it, so the part it
// uncovers is left to a paint rather than showing that window's pixels in the rows.
TEST_F(TreeScrollTest, OneRowScrollRepaintsWhatAWindowAboveCovered)
{
    MakeTree(TREE_RESTORE_TARGET);
    OrvelTreeState& tree = Tree();
    FillRows(tree, 100);
    // A window of the page above the tree (the page's windows clip each other, as a floating
    // window clips the page).
    const HWND floating = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, kTreeX + 40,
                                          kTreeY + 100, 120, 60, page_->window, nullptr, GetModuleHandleW(nullptr),
                                          nullptr);
    SetWindowPos(floating, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ASSERT_NE(floating, nullptr);
    UpdateWindow(floating);
    UpdateWindow(tree_);
    RECT update = {};
    ASSERT_FALSE(GetUpdateRect(tree_, &update, FALSE));
    SendMessageW(tree_, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(100, 100));
    EXPECT_EQ(tree.firstRow, 1);
    ASSERT_TRUE(GetUpdateRect(tree_, &update, FALSE)) << "the covered part is painted anew";
    // The rows moved up into view from under the window: (100 - 23) to 100 in the tree.
    EXPECT_LE(update.top, 100 - kRowHeight + 1);
    EXPECT_GE(update.bottom, 100);
    DestroyWindow(floating);
}

struct ShortCase {
    const char* name;
    bool list;
    int height;
};

// A tree up to 167 pixels high and a list up to 117, each with one row more than fits: the thumb
// has no travel left, and a drag must still end.
TEST_F(TreeScrollTest, ShortControlsWithOneRowMoreThanFitAreDraggedWithoutHanging)
{
    const ShortCase cases[] = {{"150-pixel tree", false, 150}, {"167-pixel tree", false, 167},
                               {"110-pixel list", true, 110}, {"117-pixel list", true, 117}};
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        HWND window = nullptr;
        RowViewState* view = nullptr;
        if (c.list) {
            const int rows = VisibleRowsFor(c.height) + 1;
            std::vector<std::wstring> texts;
            for (int i = 0; i < rows; ++i)
                texts.push_back(L"row" + std::to_wstring(i) + L".txt");
            window = CreateOrvelList(page_->window, 188, RECT{300, 32, 200, c.height}, L"Short", 0, 0, texts, nullptr,
                                     LIST_CHOOSER);
            view = ListRecord(window);
        } else {
            window = MakeTree(TREE_RESTORE_TARGET, 200, c.height);
            FillRows(Tree(), VisibleRowsFor(c.height) + 1);
            view = &Tree();
        }
        ASSERT_NE(view, nullptr);
        UpdateWindow(window);
        ASSERT_TRUE(view->scrollBarShown);
        const int x = ClientRectOf(window).right - 8;
        const int y = (view->thumb.top + view->thumb.bottom) / 2;
        SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        ASSERT_TRUE(view->dragging);
        for (int to : {y + 1, y + 3, y + 40, y - 2, y - 80, y + 7})
            SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, to));
        SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y + 7));
        EXPECT_GE(view->firstRow, 0);
        EXPECT_LE(view->firstRow, LastFirstRow(view->RowCount(), view->visibleRows));
        DestroyWindow(window);
    }
}

// Many expansions, collapses and paints: every GDI object made is given back.
TEST_F(TreeScrollTest, ExpansionsAndPaintsGiveBackTheirGdiObjects)
{
    const ChangedDrive drive = MakeChangedDrive();
    MakeTree(TREE_RESTORE_VIEW, 280, 68);
    Tree().inventory = drive.backup;
    Tree().roots = {drive.drive};
    BuildTreeRows(tree_, false);
    UpdateWindow(tree_);
    // A first round makes what is made once (GDI+'s caches, the font).
    ExpandTree(Tree(), 0, 0);
    UpdateWindow(tree_);
    CollapseTreeRow(Tree(), 0);
    const int before = CountFreeBrushes();
    const POINT expander = Expander(0);
    for (int i = 0; i < 300; ++i) {
        SendMessageW(tree_, WM_LBUTTONUP, 0, MAKELPARAM(expander.x, expander.y));
        UpdateWindow(tree_);
    }
    for (int i = 0; i < 1000; ++i) {
        InvalidateRect(tree_, nullptr, FALSE);
        UpdateWindow(tree_);
    }
    EXPECT_EQ(CountFreeBrushes(), before);
}

} // namespace
