#include <gtest/gtest.h>

#include "tests/Controls/Tree/TreeFixture.h"

// The tree as a person meets it: a real tree window in a test page that holds its owners'
// controls, clicked with the display's own pointer, checked on its rows and on what the clicks
// changed (the owners' controls, the exclusion file), with a screenshot of each kind.
namespace {

using OrvelTreeTest = TreeFixture;

TEST_F(OrvelTreeTest, RestoreViewComparesTheDriveWithItsBackup)
{
    const ChangedDrive drive = MakeChangedDrive();
    ASSERT_NE(drive.volume, nullptr);
    const HWND list = MakeList(6017, LIST_RESTORE_FILES);
    MakeTree(TREE_RESTORE_VIEW);
    ASSERT_NE(tree_, nullptr);
    Tree().inventory = drive.backup;
    ListRecord(list)->inventory = drive.backup;
    Tree().roots = {drive.drive};
    BuildTreeRows(tree_, false);
    ASSERT_EQ(Tree().rows.size(), 1u) << "the mounted folder once, not again as a backup-only volume";
    EXPECT_EQ(Marks(Tree().rows[0].flags), ROW_IN_BACKUP | ROW_CHANGED);
    EXPECT_EQ(Tree().rows[0].node, drive.volume->root);

    ASSERT_TRUE(Expand(drive.drive));
    EXPECT_EQ(Marks(FlagsOf(L"docs")), ROW_IN_BACKUP) << "green: unchanged";
    EXPECT_EQ(Marks(FlagsOf(L"photos")), ROW_IN_BACKUP | ROW_CHANGED) << "yellow: a file added in it";
    EXPECT_EQ(Marks(FlagsOf(L"new")), 0u) << "not in the backup";
    EXPECT_EQ(Marks(FlagsOf(L"old")), ROW_IN_BACKUP | ROW_BACKUP_ONLY) << "white: deleted since";
    const int oldAt = BackupPosition(drive.volume->root, L"old", true);
    EXPECT_EQ(RowOf(L"old"), std::min(1 + oldAt, static_cast<int>(Tree().rows.size()) - 1));
    // A folder deleted before its expansion lists its children from the backup alone.
    ASSERT_TRUE(Expand(L"old"));
    EXPECT_EQ(Marks(FlagsOf(L"sub")), ROW_IN_BACKUP | ROW_BACKUP_ONLY);
    EXPECT_EQ(RowLevel(FlagsOf(L"sub")), 2);
    UpdateWindow(tree_);
    EXPECT_TRUE(SaveScreenshot(L"tree-restore-view.png"));

    // The volume row chosen: its files in the list, compared with the backup.
    ASSERT_TRUE(Click(Text(0), [&] { return Tree().selectedRow == 0; }));
    EXPECT_EQ(page_->RestoreCaption(), L"Restore Drive");
    EXPECT_EQ(page_->DestinationText(), drive.drive);
    EXPECT_FALSE(page_->RestoreDisabled());
    OrvelListState& files = *ListRecord(list);
    auto fileRow = [&](const std::wstring& name) {
        for (size_t i = 0; i < files.rows.size(); ++i) {
            if (files.rows[i].text == name)
                return static_cast<int>(i);
        }
        return -1;
    };
    ASSERT_GE(fileRow(L"keep.txt"), 0);
    EXPECT_EQ(Marks(files.rows[static_cast<size_t>(fileRow(L"keep.txt"))].flags), ROW_IN_BACKUP);
    EXPECT_EQ(Marks(files.rows[static_cast<size_t>(fileRow(L"grow.txt"))].flags), ROW_IN_BACKUP | ROW_CHANGED);
    ASSERT_GE(fileRow(L"gone.txt"), 0);
    EXPECT_EQ(Marks(files.rows[static_cast<size_t>(fileRow(L"gone.txt"))].flags), ROW_IN_BACKUP | ROW_BACKUP_ONLY);
    EXPECT_EQ(fileRow(L"gone.txt"), BackupPosition(drive.volume->root, L"gone.txt", false));

    // Deeper: "Restore Folder".
    const int docs = RowOf(L"docs");
    ASSERT_TRUE(Click(Text(docs), [&] { return Tree().selectedRow == docs; }));
    EXPECT_EQ(page_->RestoreCaption(), L"Restore Folder");
    EXPECT_FALSE(page_->ChangeDisabled());

    // A folder not in the backup: its files and the status, the choice stays.
    frame_.Texts().clear();
    ASSERT_TRUE(Click(Text(RowOf(L"new")), [&] { return !frame_.Texts().empty(); }));
    EXPECT_EQ(frame_.Texts().back(), L"You may only select backed up Drives, Directories, and Files for restore.");
    EXPECT_EQ(Tree().selectedRow, docs);

    // The header twice: the whole computer, then nothing.
    ASSERT_TRUE(Click(POINT{60, 11}, [&] { return Tree().headerSelected == 1; }));
    EXPECT_EQ(page_->RestoreCaption(), L"Restore Computer");
    EXPECT_EQ(Tree().selectedRow, -1);
    ASSERT_TRUE(Click(POINT{60, 11}, [&] { return Tree().headerSelected == 0; }));
    EXPECT_EQ(page_->RestoreCaption(), L"Restore");
    EXPECT_TRUE(page_->RestoreDisabled());
}

TEST_F(OrvelTreeTest, RightClicksExcludeFoldersAndRefuseDrivesAndSystemRules)
{
    const ChangedDrive drive = MakeChangedDrive();
    // A rule of another file pattern covers the whole of "photos": the tree can't remove it. Rules
    // that leave out some files in every folder ("*" and "*.tmp") mark no folder.
    ASSERT_TRUE(drive.backup->exclusions.add(drive.drive + L"photos\\", L"*"));
    MakeList(6017, LIST_RESTORE_FILES);
    MakeTree(TREE_RESTORE_VIEW);
    Tree().inventory = drive.backup;
    Tree().roots = {drive.drive};
    BuildTreeRows(tree_, false);
    ASSERT_TRUE(Expand(drive.drive));
    ASSERT_TRUE(Expand(L"docs"));
    EXPECT_NE(FlagsOf(L"photos") & ROW_EXCLUDED, 0u);
    EXPECT_EQ(FlagsOf(L"docs") & ROW_EXCLUDED, 0u);
    EXPECT_EQ(FlagsOf(L"new") & ROW_EXCLUDED, 0u);

    auto savedRules = [] {
        XExclusion table; // reads "Excludes.cfg"
        std::vector<std::wstring> rules;
        for (int32_t i = table.firstUserRule; i < table.count; ++i)
            rules.push_back(table.directoryPatterns[static_cast<size_t>(i)] + L"|" +
                            table.filePatterns[static_cast<size_t>(i)]);
        return rules;
    };
    const std::wstring docsRule = drive.drive + L"docs\\*|*.*";
    ASSERT_TRUE(Click(Text(RowOf(L"docs")), [&] { return (FlagsOf(L"docs") & ROW_EXCLUDED) != 0; }, 3));
    EXPECT_NE(FlagsOf(L"inner") & ROW_EXCLUDED, 0u) << "the folder's descendants too";
    EXPECT_EQ(FlagsOf(L"photos") & ROW_EXCLUDED, ROW_EXCLUDED);
    auto rules = savedRules();
    EXPECT_NE(std::find(rules.begin(), rules.end(), docsRule), rules.end()) << testing::PrintToString(rules);
    EXPECT_EQ(frame_.Texts().back(), L"Directory Excluded.");

    ASSERT_TRUE(Click(Text(RowOf(L"docs")), [&] { return (FlagsOf(L"docs") & ROW_EXCLUDED) == 0; }, 3));
    EXPECT_EQ(FlagsOf(L"inner") & ROW_EXCLUDED, 0u);
    rules = savedRules();
    EXPECT_EQ(std::find(rules.begin(), rules.end(), docsRule), rules.end());
    EXPECT_EQ(frame_.Texts().back(), L"Directory Exclusion removed.");

    frame_.Texts().clear();
    ASSERT_TRUE(Click(Text(RowOf(L"photos")), [&] { return !frame_.Texts().empty(); }, 3));
    EXPECT_EQ(frame_.Texts().back(), L"You can't remove system exclusions.");
    EXPECT_NE(FlagsOf(L"photos") & ROW_EXCLUDED, 0u);

    frame_.Texts().clear();
    ASSERT_TRUE(Click(Text(0), [&] { return !frame_.Texts().empty(); }, 3));
    EXPECT_EQ(frame_.Texts().back(), L"You can't exclude a drive.");
    EXPECT_EQ(Tree().rows[0].flags & ROW_EXCLUDED, 0u);
}

// A table full of rules keeps no new one: the folder must not look excluded.
TEST_F(OrvelTreeTest, AFullTableLeavesTheFolderUnmarked)
{
    const ChangedDrive drive = MakeChangedDrive();
    XExclusion& table = drive.backup->exclusions;
    // Filled in memory: the table holds its most rules.
    for (int32_t i = table.count; i < XExclusion::kMaxRules; ++i) {
        table.directoryPatterns[static_cast<size_t>(i)] = L"Q:\\filler" + std::to_wstring(i) + L"\\*";
        table.filePatterns[static_cast<size_t>(i)] = L"*.*";
    }
    table.count = XExclusion::kMaxRules;
    MakeTree(TREE_RESTORE_VIEW);
    Tree().inventory = drive.backup;
    Tree().roots = {drive.drive};
    BuildTreeRows(tree_, false);
    ASSERT_TRUE(Expand(drive.drive));
    frame_.Texts().clear();
    ASSERT_TRUE(Click(Text(RowOf(L"docs")), [&] { return !frame_.Texts().empty(); }, 3));
    EXPECT_EQ(frame_.Texts().back(), L"Exclusion not added: the table is full.");
    EXPECT_EQ(FlagsOf(L"docs") & ROW_EXCLUDED, 0u);
    DeleteFileW(L"Excludes.cfg");
}

TEST_F(OrvelTreeTest, WithoutABackupTheHeaderOnlyTellsWhy)
{
    MakeTree(TREE_RESTORE_VIEW);
    Tree().roots = {};
    BuildTreeRows(tree_, false);
    EXPECT_TRUE(Tree().rows.empty());
    frame_.Texts().clear();
    ASSERT_TRUE(Click(POINT{60, 11}, [&] { return !frame_.Texts().empty(); }));
    EXPECT_EQ(frame_.Texts().back(), L"You don't have any backups. You can't select My Computer for restore.");
    EXPECT_EQ(Tree().headerSelected, 0);
}

TEST_F(OrvelTreeTest, CollapseKeepsTheSelectionOnItsRowAndDropsHovers)
{
    const ChangedDrive drive = MakeChangedDrive();
    MakeTree(TREE_RESTORE_VIEW);
    Tree().inventory = drive.backup;
    Tree().roots = {drive.drive};
    BuildTreeRows(tree_, false);
    ASSERT_TRUE(Expand(drive.drive));
    ASSERT_TRUE(Expand(L"old"));
    // The selection below the collapsed row follows its row.
    const int last = static_cast<int>(Tree().rows.size()) - 1;
    const std::wstring lastText = Tree().rows[static_cast<size_t>(last)].text;
    ASSERT_NE(lastText, L"sub");
    ASSERT_TRUE(Click(Text(last), [&] { return Tree().selectedRow == last; }));
    ASSERT_TRUE(Click(Expander(RowOf(L"old")), [&] { return RowOf(L"sub") < 0; }));
    ASSERT_GE(Tree().selectedRow, 0);
    EXPECT_EQ(Tree().rows[static_cast<size_t>(Tree().selectedRow)].text, lastText);

    // The selection inside the collapsed rows goes.
    ASSERT_TRUE(Expand(L"old"));
    const int sub = RowOf(L"sub");
    ASSERT_TRUE(Click(Text(sub), [&] { return Tree().selectedRow == sub; }));
    ASSERT_TRUE(Click(Expander(RowOf(L"old")), [&] { return RowOf(L"sub") < 0; }));
    EXPECT_EQ(Tree().selectedRow, -1);

    // A hovered row below a collapsed one moves up with the collapse; when the pointer then moves
    // to another row, only that row glows.
    ASSERT_TRUE(Expand(L"old"));
    const int hovered = static_cast<int>(Tree().rows.size()) - 1;
    const std::wstring hoveredText = Tree().rows[static_cast<size_t>(hovered)].text;
    const POINT over = Text(hovered);
    SendMessageW(tree_, WM_MOUSEMOVE, 0, MAKELPARAM(over.x, over.y));
    ASSERT_EQ(Tree().hotRow, hovered);
    const POINT expander = Expander(RowOf(L"old"));
    SendMessageW(tree_, WM_LBUTTONUP, 0, MAKELPARAM(expander.x, expander.y));
    ASSERT_LT(RowOf(L"sub"), 0);
    SendMessageW(tree_, WM_MOUSEMOVE, 0, MAKELPARAM(Text(0).x, Text(0).y));
    EXPECT_EQ(Tree().hotRow, 0);
    for (size_t i = 1; i < Tree().rows.size(); ++i)
        EXPECT_EQ(Tree().rows[i].flags & (ROW_HOT | ROW_HOT_EXPANDER | ROW_HOT_TOOLS), 0u) << Tree().rows[i].text;
    // And an expansion above a hovered row: the same.
    const int below = RowOf(hoveredText);
    SendMessageW(tree_, WM_MOUSEMOVE, 0, MAKELPARAM(Text(below).x, Text(below).y));
    ASSERT_EQ(Tree().hotRow, below);
    ExpandTree(Tree(), RowOf(L"old"), 1);
    SendMessageW(tree_, WM_MOUSEMOVE, 0, MAKELPARAM(Text(0).x, Text(0).y));
    for (size_t i = 1; i < Tree().rows.size(); ++i)
        EXPECT_EQ(Tree().rows[i].flags & ROW_HOT, 0u) << Tree().rows[i].text;
}

// Two backed-up folders whose names show alike (a junction's stored name carries its target after
// a colon) and a folder listed later: each folder only in the backup stays in its parent's block.
TEST_F(OrvelTreeTest, BackupOnlyFoldersStayInTheirParentsBlock)
{
    const std::wstring root = MakeScratchDir(L"alike") + L"\\";
    CreateDirectoryW((root + L"parent").c_str(), nullptr);
    CreateDirectoryW((root + L"sibling").c_str(), nullptr);
    auto backup = std::make_shared<XInventory>();
    XDrive* volume = SnapshotFolder(*backup, root, root);
    ASSERT_NE(volume, nullptr);
    XDir* parent = volume->root->firstDir;
    while (parent != nullptr && XWString(parent->name) != L"parent")
        parent = parent->next;
    ASSERT_NE(parent, nullptr);
    for (const wchar_t* name : {L"a", L"a:\\??\\C:\\target", L"b", L"c"})
        AppendDir(parent, backup->NewDir(parent, name));
    MakeTree(TREE_RESTORE_VIEW);
    Tree().inventory = backup;
    Tree().roots = {root};
    BuildTreeRows(tree_, false);
    ASSERT_TRUE(Expand(root));
    ASSERT_TRUE(Expand(L"parent"));
    std::vector<std::wstring> texts;
    std::vector<int> levels;
    for (const TreeRow& row : Tree().rows) {
        texts.push_back(row.text);
        levels.push_back(RowLevel(row.flags));
    }
    const int at = RowOf(L"parent");
    ASSERT_GE(at, 0);
    ASSERT_EQ(texts.size(), static_cast<size_t>(6));
    EXPECT_EQ(texts[static_cast<size_t>(at) + 1], L"a");
    EXPECT_EQ(texts[static_cast<size_t>(at) + 2], L"b");
    EXPECT_EQ(texts[static_cast<size_t>(at) + 3], L"c");
    EXPECT_EQ(levels[static_cast<size_t>(at) + 3], 2);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"a"), 1) << "names shown alike show once";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"sibling"), 1);
}

} // namespace
