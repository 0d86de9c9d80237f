#pragma once
#include <gtest/gtest.h>

#include "Class/XExclusion.h"
#include "Class/XInventory.h"
#include "Controls/List/OrvelList.h"
#include "Controls/Tree/OrvelTree.h"
#include "Forms/Shell/ShellState.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/InventorySnapshot.h"
#include "tests/support/OwnerPage.h"
#include "tests/support/TestFiles.h"

#include <windowsx.h>

#include <algorithm>
#include <functional>
#include <memory>

// What the tree's tests share: a test page holding the tree's owners' controls, the rows by text,
// real clicks on a row's expander or text, and a folder backed up and then changed.

constexpr int kTreeX = 10;
constexpr int kTreeY = 32;

// A folder on the build's drive T: mounted as a volume root (a volume may be mounted in a folder),
// backed up and then changed.
class TreeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
        // Each test starts from the built-in rules alone.
        DeleteFileW(L"Excludes.cfg");
        RegisterOrvelTree();
        RegisterOrvelList();
        page_ = std::make_unique<OwnerPage>(parent_.window, RECT{0, 0, 640, 460});
        previousMain_ = g_MainWindow;
        g_MainWindow = parent_.window;
    }
    void TearDown() override
    {
        g_MainWindow = previousMain_;
        page_.reset();
    }

    HWND MakeTree(int kind, int width = 280, int height = 300)
    {
        tree_ = CreateOrvelTree(page_->window, 6016, RECT{kTreeX, kTreeY, width, height}, 0, 0xFF141414, kind,
                                nullptr);
        return tree_;
    }
    HWND MakeList(int id, int type, int x = 300, int width = 320)
    {
        return CreateOrvelList(page_->window, id, RECT{x, kTreeY, width, 300}, L"Files", 0, 0xFF141414, {}, nullptr,
                               type);
    }
    OrvelTreeState& Tree() { return *TreeRecord(tree_); }
    int RowOf(const std::wstring& text)
    {
        const auto& rows = Tree().rows;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].text == text)
                return static_cast<int>(i);
        }
        return -1;
    }
    // The point of a row's expander or text, in the tree's client area.
    POINT Expander(int row) { return At(row, 7); }
    POINT Text(int row) { return At(row, 40); }
    POINT At(int row, int dx)
    {
        const int level = RowLevel(Tree().rows[static_cast<size_t>(row)].flags);
        return POINT{20 * level + dx, kRowHeight * (row - Tree().firstRow + 1) + 11};
    }
    // Turns the wheel over the tree, as a person would, until `row` lies inside it: how many rows
    // come before a drive depends on the letters the prefix shows at that moment.
    bool ShowRow(int row)
    {
        RECT client = {};
        GetClientRect(tree_, &client);
        for (int turn = 0; turn < 100 && At(row, 0).y + kRowHeight / 2 > client.bottom; ++turn) {
            const int first = Tree().firstRow;
            SendMessageW(tree_, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(100, 100));
            if (!PumpUntil([&] { return Tree().firstRow != first; }, 2000))
                return false;
        }
        return At(row, 0).y + kRowHeight / 2 <= client.bottom;
    }
    bool Click(POINT at, const std::function<bool()>& done, int button = 1)
    {
        return RealClick(tree_, at.x, at.y, button, done);
    }
    bool Expand(const std::wstring& text)
    {
        const int row = RowOf(text);
        if (row < 0)
            return false;
        const size_t before = Tree().rows.size();
        return Click(Expander(row), [&] { return (Tree().rows[static_cast<size_t>(row)].flags & ROW_EXPANDED) != 0; }) &&
               Tree().rows.size() >= before;
    }
    uint32_t FlagsOf(const std::wstring& text)
    {
        const int row = RowOf(text);
        return row >= 0 ? Tree().rows[static_cast<size_t>(row)].flags : 0xFFFFFFFFu;
    }
    static uint32_t Marks(uint32_t flags) { return flags & (ROW_IN_BACKUP | ROW_CHANGED | ROW_BACKUP_ONLY); }

    TestParent parent_{RECT{40, 40, 660, 480}};
    StatusFrame frame_;
    std::unique_ptr<OwnerPage> page_;
    HWND tree_ = nullptr;
    HWND previousMain_ = nullptr;
};

// The backed-up folder and its changes; `drive` ends in a backslash.
struct ChangedDrive {
    std::wstring drive;
    std::shared_ptr<XInventory> backup;
    XDrive* volume = nullptr;
};

inline ChangedDrive MakeChangedDrive()
{
    ChangedDrive made;
    made.drive = MakeScratchDir(L"drive") + L"\\";
    const std::wstring& d = made.drive;
    for (const wchar_t* folder : {L"docs", L"docs\\inner", L"photos", L"old", L"old\\sub"})
        CreateDirectoryW((d + folder).c_str(), nullptr);
    for (const wchar_t* file : {L"keep.txt", L"grow.txt", L"gone.txt", L"MBR.Orvel.Bak", L"VBR.Orvel.Bak",
                                L"docs\\a.txt", L"photos\\p1.jpg", L"old\\o.txt"})
        WriteFileBytes(d + file, "backed up");
    made.backup = std::make_shared<XInventory>();
    made.volume = SnapshotFolder(*made.backup, d, d);
    // After the backup: a file grown, a file and a folder deleted, a folder added, a folder changed.
    WriteFileBytes(d + L"grow.txt", "backed up and grown");
    DeleteFileW((d + L"gone.txt").c_str());
    RemoveTree(d + L"old");
    CreateDirectoryW((d + L"new").c_str(), nullptr);
    WriteFileBytes(d + L"photos\\p2.jpg", "new");
    return made;
}

// Position of a file or folder among the backed-up folder's children, in the backup's order.
inline int BackupPosition(const XDir* folder, const std::wstring& name, bool directory)
{
    int k = 0;
    if (directory) {
        for (const XDir* dir = folder->firstDir; dir != nullptr; dir = dir->next, ++k) {
            if (XWString(dir->name) == name)
                return k;
        }
    } else {
        for (const XFile* file = folder->firstFile; file != nullptr; file = file->next, ++k) {
            if (XWString(file->name) == name)
                return k;
        }
    }
    return -1;
}

