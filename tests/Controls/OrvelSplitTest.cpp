#include <gtest/gtest.h>

#include "Controls/OrvelSplit.h"
#include "tests/support/ControlHarness.h"

#include <windowsx.h>

namespace {

constexpr int kTree = 6016;
constexpr int kList = 6017;
constexpr int kSplit = 6018;
// The pointer's x on the split where the drag begins.
constexpr int kGrab = 5;

// A page with a border (its client area is offset from its outer rectangle) holding a 200-pixel
// tree, a 10-pixel split and a 200-pixel list in a row, as the restore explorer does.
class OrvelSplitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterOrvelSplit();
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
        page_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 500, 360,
                                parent_.window, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(page_, nullptr);
        tree_ = Pane(kTree, 10);
        list_ = Pane(kList, 220);
        split_ = CreateOrvelSplit(page_, kSplit, RECT{210, 10, 10, 300}, 0xFF000000, 0xFF141414, SPLIT_EXPLORER,
                                  nullptr);
        ASSERT_NE(split_, nullptr);
        RECT outer = {};
        GetWindowRect(page_, &outer);
        POINT origin = {0, 0};
        ClientToScreen(page_, &origin);
        ASSERT_NE(origin.x, outer.left) << "the page needs a border for this fixture";
    }
    void TearDown() override
    {
        if (GetCapture() != nullptr)
            ReleaseCapture();
        DestroyWindow(page_);
    }

    HWND Pane(int id, int x)
    {
        return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, x, 10, 200, 300, page_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    }

    // Left and width of a child in the page's client coordinates; top must stay 10.
    RECT Place(HWND child)
    {
        RECT place = {};
        GetWindowRect(child, &place);
        MapWindowPoints(HWND_DESKTOP, page_, reinterpret_cast<POINT*>(&place), 2);
        return place;
    }
    void ExpectRow(int treeWidth, const char* when)
    {
        SCOPED_TRACE(when);
        const RECT tree = Place(tree_);
        const RECT split = Place(split_);
        const RECT list = Place(list_);
        EXPECT_EQ(tree.left, 10);
        EXPECT_EQ(tree.top, 10);
        EXPECT_EQ(tree.right - tree.left, treeWidth);
        EXPECT_EQ(split.left, 10 + treeWidth);
        EXPECT_EQ(split.top, 10);
        EXPECT_EQ(split.right - split.left, 10);
        EXPECT_EQ(list.left, 20 + treeWidth);
        EXPECT_EQ(list.top, 10);
        EXPECT_EQ(list.right - list.left, 400 - treeWidth);
        EXPECT_EQ(list.bottom - list.top, 300);
    }

    void Press() { SendMessageW(split_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(kGrab, 50)); }
    // The pointer at `x` of the split's client area as it was when the drag began.
    void MoveTo(int x) { SendMessageW(split_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<WORD>(x), 50)); }
    bool Dragging() { return SplitRecord(split_)->dragging != 0; }

    TestParent parent_;
    HWND page_ = nullptr;
    HWND tree_ = nullptr;
    HWND list_ = nullptr;
    HWND split_ = nullptr;
};

TEST_F(OrvelSplitTest, PanesOf151PixelsAreAcceptedAnd150Refused)
{
    Press();
    ASSERT_TRUE(Dragging());
    MoveTo(kGrab - 49); // the tree to 151
    ExpectRow(151, "tree at 151");
    // The split moved under the pointer, which keeps its place on the split: each move counts from
    // where the last accepted one left the split.
    MoveTo(kGrab - 1); // the tree to 150: refused as a whole
    ExpectRow(151, "tree at 150 refused");
    MoveTo(kGrab + 20); // on from the accepted place
    ExpectRow(171, "drag goes on");
    MoveTo(kGrab + 78); // the list to 151
    ExpectRow(249, "list at 151");
    MoveTo(kGrab + 1); // the list to 150
    ExpectRow(249, "list at 150 refused");
    SendMessageW(split_, WM_LBUTTONUP, 0, MAKELPARAM(kGrab, 50));
    EXPECT_FALSE(Dragging());
    MoveTo(kGrab - 40);
    ExpectRow(249, "released");
}

TEST_F(OrvelSplitTest, RepeatedMovesKeepThePanesInTheirPlaceOnABorderedPage)
{
    Press();
    for (int i = 0; i < 6; ++i)
        MoveTo(kGrab + (i % 2 == 0 ? -10 : 10));
    ExpectRow(200, "back and forth");
}

TEST_F(OrvelSplitTest, LosingTheCaptureEndsTheDrag)
{
    Press();
    ASSERT_EQ(GetCapture(), split_);
    SetCapture(parent_.window);
    EXPECT_FALSE(Dragging());
    ReleaseCapture();
    MoveTo(kGrab - 30);
    ExpectRow(200, "after the capture was taken");
}

TEST_F(OrvelSplitTest, AnActivityLogSplitMovesItsOwnPanes)
{
    const HWND tree = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 300, page_,
                                      reinterpret_cast<HMENU>(7001), GetModuleHandleW(nullptr), nullptr);
    const HWND list = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 220, 10, 200, 300, page_,
                                      reinterpret_cast<HMENU>(7002), GetModuleHandleW(nullptr), nullptr);
    DestroyWindow(split_);
    split_ = CreateOrvelSplit(page_, 7004, RECT{210, 10, 10, 300}, 0xFF000000, 0xFF141414, SPLIT_ACTIVITY_LOG,
                              nullptr);
    Press();
    MoveTo(kGrab - 30);
    EXPECT_EQ(Place(tree).right - Place(tree).left, 170);
    EXPECT_EQ(Place(list).left, 190);
    EXPECT_EQ(Place(tree_).right - Place(tree_).left, 200) << "the explorer's tree stays";
}

} // namespace
