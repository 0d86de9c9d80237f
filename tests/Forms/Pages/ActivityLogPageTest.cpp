/*
 * Builds a folder of small event logs, opens the real page on it and drives the tree with pointer
 * clicks. The fixture writes the logs and points the global log folder at them before it creates
 * the page, which stays hidden and without rows until a test shows it. Clicks are aimed by working
 * out a row's position from the tree's own record, and the results are read back from the tree and
 * list records. The second test leaves the rows alone and measures where the controls end up after
 * a resize.
 */
#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XEvent.h"
#include "Controls/List/OrvelList.h"
#include "Controls/OrvelSplit.h"
#include "Controls/RowView.h"
#include "Controls/Tree/OrvelTree.h"
#include "Forms/Pages/ActivityLogPage.h"
#include "Base/ScopedHandle.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/OwnerPage.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// The Activity Log page as a person meets it: a real page under a test main window, its tree filled
// from event logs in an "AppLog" folder, expanded and clicked with the display's own pointer, and
// checked on its rows, its detail text and its layout.
namespace {

// Writes the FF FE mark and then each character low byte first, so "A" becomes 41 00: UTF-16
// little endian, whatever the stream or locale.
std::string Utf16(const std::wstring& text)
{
    std::string bytes = "\xFF\xFE";
    for (const wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
}

// Makes one log line with its fields between bars. The callers vary the title, the depth, the
// phase and the message; the other fields are fixed. In the sessions below, phase 0 opens a step
// and phase 1 closes it.
std::wstring Line(const std::wstring& title, int depth, int phase, const std::wstring& message)
{
    return L"2010-05-13 14:22:05 XEvent.cpp 120 [0042] |" + title + L"|" + std::to_wstring(depth) + L"|1|" +
           std::to_wstring(phase) + L"|1|" + message + L"|\r\n";
}

// The depths nest the backup (2) inside the program run (1), and each start has its closing line
// at the same depth. The tree test relies on this nesting when it expands row by row.
std::wstring Session(const std::wstring& backup)
{
    return Line(L"EventLog Started", 0, 0, L"log opened") + Line(L"Program Started", 1, 0, L"started") +
           Line(L"Backup Started", 2, 0, backup + L" started") + Line(L"Backup Finished", 2, 1, backup + L" done") +
           Line(L"Program Exit", 1, 1, L"exit");
}

class ActivityLogPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The control classes must be registered before the page is created, because a child
        // window of an unknown class cannot be made.
        RegisterOrvelTree();
        RegisterOrvelList();
        RegisterOrvelSplit();
        folder_ = MakeScratchDir(L"ActivityLog") + L"\\AppLog";
        CreateDirectoryW(folder_.c_str(), nullptr);
        WriteLog(L"Orvel-2010-05-11-08-00-00-Finished.log", Session(L"monday"));
        WriteLog(L"Orvel-2010-05-12-08-00-00-Finished.log", Session(L"tuesday"));
        WriteLog(L"Orvel-2010-05-13-08-00-00-Finished.log", Session(L"wednesday"));
        // The running program's log, held open for writing as the event log holds it.
        const std::wstring running = folder_ + L"\\Orvel-2010-05-14-08-00-00-Started.log";
        WriteLog(L"Orvel-2010-05-14-08-00-00-Started.log", Line(L"Program Started", 1, 0, L"running now"));
        // Opened after the log is written, as OPEN_EXISTING needs the file. While this write
        // handle is open, a reader gets in only if it shares writing as well; otherwise its open
        // fails with a sharing violation.
        held_.Reset(CreateFileW(running.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // The folder is global to the test program, so the old value is kept for TearDown to put
        // back.
        savedFolder_ = g_Environment.appLogFolder;
        g_Environment.appLogFolder = folder_;
        page_ = CreateActivityLogWindow(parent_.window);
    }
    void TearDown() override
    {
        // The page goes while its parent window still exists, since the fixture's members are
        // destroyed after TearDown.
        if (page_ != nullptr)
            DestroyWindow(page_);
        g_Environment.appLogFolder = savedFolder_;
    }
    void WriteLog(const std::wstring& name, const std::wstring& text)
    {
        ASSERT_TRUE(WriteFileBytes(folder_ + L"\\" + name, Utf16(text)));
    }
    OrvelTreeState& Tree() { return *TreeRecord(GetDlgItem(page_, kActivityLogTreeId)); }
    std::vector<std::wstring> Texts()
    {
        std::vector<std::wstring> texts;
        for (const TreeRow& row : Tree().rows)
            texts.push_back(row.text);
        return texts;
    }
    // Gives the first row at or after `from` with this text, or -1. The starting row matters
    // because "Program Started" can appear under more than one log.
    int RowOf(const std::wstring& text, int from = 0)
    {
        for (size_t i = static_cast<size_t>(from); i < Tree().rows.size(); ++i) {
            if (Tree().rows[i].text == text)
                return static_cast<int>(i);
        }
        return -1;
    }
    // Turns a row into a point in the tree's client area. Each level indents by 20, and the + 1
    // leaves one row height free above the first visible row, so row 0 of an unscrolled tree is at
    // y = kRowHeight + 11. The result is meaningful for rows in view.
    POINT At(int row, int dx)
    {
        const int level = RowLevel(Tree().rows[static_cast<size_t>(row)].flags);
        return POINT{20 * level + dx, kRowHeight * (row - Tree().firstRow + 1) + 11};
    }
    // Clicks the expand box, 7 pixels into the row's indent, and waits for the row's flag. The
    // negative check catches a failed RowOf before it is used as an index. The flag is looked up
    // by index on each poll, as expanding adds rows to the list; the clicked row keeps its index
    // because its children go below it.
    bool Expand(int row)
    {
        if (row < 0)
            return false;
        const POINT at = At(row, 7);
        return RealClick(GetDlgItem(page_, kActivityLogTreeId), at.x, at.y, 1,
                         [&] { return (Tree().rows[static_cast<size_t>(row)].flags & ROW_EXPANDED) != 0; });
    }

    // The order of these members counts: the shared context is taken from the canvas, so the
    // canvas has to be built first and outlive it.
    PixelCanvas canvas_{900, 800};
    SharedContextScope shared_{canvas_.Context()};
    TestParent parent_{RECT{20, 20, 720, 700}};
    std::wstring folder_, savedFolder_;
    ScopedHandle held_;
    HWND page_ = nullptr;
};

TEST_F(ActivityLogPageTest, TheLogsNewestFirstTheirStartsTheirBackupsAndAMessage)
{
    ASSERT_NE(page_, nullptr);
    wchar_t name[64] = {};
    GetClassNameW(page_, name, 64);
    EXPECT_STREQ(name, L"ORVELACTIVITYLOG");
    EXPECT_EQ(GetDlgCtrlID(page_), kActivityLogPageId);
    EXPECT_FALSE(IsWindowVisible(page_)) << "made hidden";
    for (const int id : {kActivityLogTreeId, kActivityLogSplitId, kActivityLogListId})
        EXPECT_NE(GetDlgItem(page_, id), nullptr) << id;
    EXPECT_TRUE(Tree().rows.empty()) << "no rows until the page is shown";

    ShowWindow(page_, SW_SHOW);
    PumpFor(200);
    // The captions carry the time from the file name, and the log still marked Started is listed
    // like the finished ones.
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Orvel Log at 05/14/2010 08:00:00", L"Orvel Log at 05/13/2010 08:00:00",
                                                  L"Orvel Log at 05/12/2010 08:00:00",
                                                  L"Orvel Log at 05/11/2010 08:00:00"}));
    ASSERT_TRUE(Expand(RowOf(L"Orvel Log at 05/13/2010 08:00:00")));
    // The opened log is row 1, so the search starts at 2, its first child.
    const int start = RowOf(L"Program Started", 2);
    ASSERT_EQ(start, 2);
    EXPECT_EQ(Tree().rows[3].text, L"Program Exit");
    ASSERT_TRUE(Expand(start));
    // Opening the program run pushes its exit further down, and the backup takes over row 3.
    EXPECT_EQ(Tree().rows[3].text, L"Backup Started");
    // A backup is named by the headline its message holds.
    EXPECT_EQ(Tree().rows[4].text, L"wednesday done");
    // 60 pixels in lies on the text, past the box, so the click selects the row instead of
    // expanding it.
    const POINT text = At(4, 60);
    ASSERT_TRUE(RealClick(GetDlgItem(page_, kActivityLogTreeId), text.x, text.y, 1,
                          [&] { return Tree().selectedRow == 4; }));
    EXPECT_EQ(ListRecord(GetDlgItem(page_, kActivityLogListId))->detail, L"wednesday done");

    // The running log is read while it is open for writing.
    ASSERT_TRUE(Expand(0));
    EXPECT_EQ(Tree().rows[1].text, L"Program Started");
    // Paints what is still pending, so the screenshot shows the final state.
    UpdateWindow(page_);
    EXPECT_TRUE(SaveScreenshot(L"activity-log.png"));
}

TEST_F(ActivityLogPageTest, AResizedMainWindowStretchesTheListAndEveryControlDown)
{
    ASSERT_NE(page_, nullptr);
    ShowWindow(page_, SW_SHOW);
    PumpFor(100);
    RECT parentRect = {};
    GetWindowRect(parent_.window, &parentRect);
    MoveWindow(parent_.window, parentRect.left, parentRect.top, 800, 760, TRUE);
    // The page is sized by the test itself. At 600 high, controls from 44 to 25 above the bottom
    // are 531 high; at 780 wide, the list ends at 752.
    MoveWindow(page_, 0, 135, 780, 600, TRUE);
    PumpFor(100);
    RECT page = {};
    GetWindowRect(page_, &page);
    for (const int id : {kActivityLogTreeId, kActivityLogSplitId, kActivityLogListId}) {
        RECT child = {};
        GetWindowRect(GetDlgItem(page_, id), &child);
        // Window rectangles are in screen coordinates, so children are compared with the page's
        // rectangle and not with fixed positions.
        EXPECT_EQ(child.bottom, page.bottom - 25) << id;
        EXPECT_EQ(child.top - page.top, 44) << id;
    }
    RECT tree = {}, list = {};
    GetWindowRect(GetDlgItem(page_, kActivityLogTreeId), &tree);
    GetWindowRect(GetDlgItem(page_, kActivityLogListId), &list);
    EXPECT_EQ(tree.right - tree.left, 280) << "the tree keeps its width";
    EXPECT_EQ(list.right, page.right - 28);
    EXPECT_TRUE(SaveScreenshot(L"activity-log-resized.png"));
}

} // namespace
