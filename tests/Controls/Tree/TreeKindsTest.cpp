/*
 * Drives five kinds of the tree control with real clicks and checks what each click changes: row
 * texts and flags, the shared option, user or inventory data, and the lists and edit boxes beside
 * the tree. A test prepares that data first, creates the tree with MakeTree, and where the kind
 * needs an inventory, roots or a log folder it sets them and calls BuildTreeRows before looking
 * any row up. Row numbers taken from RowOf hold only until rows above them are added or removed.
 * Changed globals are copied at the start and put back at the end.
 */
#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XEvent.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "tests/Controls/Tree/TreeFixture.h"

// The tree's other kinds, each clicked as a person would, on the drive cache of the test disks
// (M: to X:; O: holds a local repository).
namespace {

using TreeKindsTest = TreeFixture;

bool Has(const std::vector<std::wstring>& list, const std::wstring& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(TreeKindsTest, BackupDrivesCheckedAndUncheckedKeepTheirTextAndTheOptions)
{
    const std::vector<std::wstring> savedDrives = g_Options.backupDrives;
    // An empty list makes M: start unchecked, and lets the later comparison prove that the click
    // added exactly one drive.
    g_Options.backupDrives = {};
    MakeTree(TREE_BACKUP_DRIVES);
    const int m = RowOf(L"M:\\");
    ASSERT_GE(m, 0) << "the test disks' volumes are in the drive cache";
    // The second argument is the state the click must lead to. It looks the row up by number on
    // each call, so it doesn't depend on a reference into a vector that a rebuild may refill.
    ASSERT_TRUE(Click(Text(m), [&] { return (Tree().rows[static_cast<size_t>(m)].flags & ROW_CHECKED) != 0; }));
    EXPECT_EQ(Tree().rows[static_cast<size_t>(m)].text, L"M:\\ will be backed up");
    EXPECT_EQ(g_Options.backupDrives, std::vector<std::wstring>{L"M:\\"});
    UpdateWindow(tree_);
    EXPECT_TRUE(SaveScreenshot(L"tree-backup-drives.png"));
    // The same click takes the check off again. The suffix leaves the text and the drive leaves
    // the options, so both directions are covered by one row number.
    ASSERT_TRUE(Click(Text(m), [&] { return (Tree().rows[static_cast<size_t>(m)].flags & ROW_CHECKED) == 0; }));
    EXPECT_EQ(Tree().rows[static_cast<size_t>(m)].text, L"M:\\");
    EXPECT_TRUE(g_Options.backupDrives.empty());

    // A listed drive shows checked when the tree is built.
    g_Options.backupDrives = {L"M:\\"};
    BuildTreeRows(tree_, false);
    // The row number m still fits after the rebuild, because only the options changed and not the
    // drives listed.
    EXPECT_EQ(Tree().rows[static_cast<size_t>(m)].text, L"M:\\ will be backed up");
    EXPECT_NE(Tree().rows[static_cast<size_t>(m)].flags & ROW_CHECKED, 0u);
    g_Options.backupDrives = savedDrives;
}

TEST_F(TreeKindsTest, DestinationsSetTheRepositoryListAndTheDialogRebuildsTheTree)
{
    // The whole user is copied, since the test overwrites the name, the repository text, the list
    // and the keys, and the click changes the text and the list again.
    const XUser savedUser = g_User;
    const auto savedFolders = g_Environment.historyFolders;
    g_User.name.clear();
    g_User.repositoryText = kServiceHost;
    g_User.repositories = {kServiceHost};
    // One key entry for the one repository keeps the two lists equally long.
    g_User.repositoryKeys = {""};
    int rebuilds = 0;
    // Plays the dialog's part: a change of edit box 1011 rebuilds the rows from the user's new
    // list. The null test covers an edit reported while there is no tree window to rebuild.
    page_->OnEdit([&](int id) {
        if (id == 1011 && tree_ != nullptr) {
            ++rebuilds;
            BuildTreeRows(tree_, false);
        }
    });
    MakeTree(TREE_DESTINATIONS);
    ASSERT_GE(Tree().rows.size(), 2u);
    EXPECT_EQ(Tree().rows[0].text, std::wstring(L"repository.orvelbackup.com (Online)"));
    EXPECT_NE(Tree().rows[0].flags & ROW_CHECKED, 0u);
    const int o = RowOf(L"O:\\    (Orvel Repository)");
    ASSERT_GE(o, 0) << "O: holds VUVOZAVI\\RepKey.cfg";
    ASSERT_TRUE(ShowRow(o));
    // Waiting for a rebuild, not for a flag, makes sure the change has gone through the edit box
    // and back into the tree before anything is compared.
    ASSERT_TRUE(Click(Text(o), [&] { return rebuilds > 0; }));
    // The choice is kept in two forms that must agree: one text with a space between the names,
    // and a list with one element for each. Adding O: to the service host gives two elements.
    EXPECT_EQ(g_User.repositoryText, std::string(kServiceHost) + " O:\\");
    EXPECT_EQ(g_User.repositories, (std::vector<std::string>{kServiceHost, "O:\\"}));
    EXPECT_EQ(page_->EditText(1011), L"repository.orvelbackup.com O:\\");
    // Rebuilt from the new list: both checked, the later one selected.
    EXPECT_NE(Tree().rows[static_cast<size_t>(o)].flags & ROW_CHECKED, 0u);
    EXPECT_EQ(Tree().selectedRow, o);
    UpdateWindow(tree_);
    EXPECT_TRUE(SaveScreenshot(L"tree-destinations.png"));
    g_User = savedUser;
    g_Environment.historyFolders = savedFolders;
}

// The custom-exclusion dialog writes its edit boxes into the rule it edits, then refreshes the
// marks of the tree and of the file list.
TEST_F(TreeKindsTest, CustomExclusionMarksAFolderAndItsDescendantsAndItsFiles)
{
    const ChangedDrive drive = MakeChangedDrive();
    // A reference into the backup's own table: the tree, the file list and the edit handler below
    // all work on this one set of rules.
    XExclusion& table = drive.backup->exclusions;
    ASSERT_TRUE(table.add(L"Q:\\edited\\", L"*.*"));
    // The rule just added is the last one, so its index is the count less one. Both controls and
    // the handler get this index.
    const int edited = table.count - 1;
    const HWND files = MakeList(176, LIST_CHOOSER);
    ListRecord(files)->inventory = drive.backup;
    ListRecord(files)->ruleIndex = edited;
    // The handler takes both boxes whichever of them changed. The rule is written before the two
    // refreshes, which would otherwise mark rows by the old patterns.
    page_->OnEdit([&](int) {
        table.set(edited, page_->EditText(1011), page_->EditText(1012));
        RefreshTreeExclusions(tree_);
        RefreshListExclusions(files);
    });
    MakeTree(TREE_CUSTOM_EXCLUSION);
    // These fields belong to the state of the tree just made, so they are set after MakeTree and
    // take effect with the BuildTreeRows call below.
    Tree().inventory = drive.backup;
    Tree().ruleIndex = edited;
    Tree().roots = {drive.drive};
    BuildTreeRows(tree_, false);
    ASSERT_TRUE(Expand(drive.drive));
    // The row for inner exists only once docs is open, and the checks below need its flags.
    ASSERT_TRUE(Expand(L"docs"));

    const int docs = RowOf(L"docs");
    ASSERT_TRUE(Click(Text(docs), [&] { return (FlagsOf(L"docs") & ROW_EXCLUDED) != 0; }));
    EXPECT_NE(FlagsOf(L"inner") & ROW_EXCLUDED, 0u);
    EXPECT_EQ(FlagsOf(L"photos") & ROW_EXCLUDED, 0u);
    // The rule covers a folder through a trailing star, which is why inner is marked with docs
    // while its sibling photos is not. The file list below gets the same folder without the star.
    EXPECT_EQ(table.directoryPatterns[static_cast<size_t>(edited)], drive.drive + L"docs\\*");
    EXPECT_EQ(Tree().selectedRow, docs);
    EXPECT_EQ(ListRecord(files)->folder, drive.drive + L"docs\\");
    EXPECT_EQ(frame_.Texts().back(), L"Folder Excluded.");
    UpdateWindow(tree_);
    EXPECT_TRUE(SaveScreenshot(L"tree-custom-exclusion.png"));

    // Marking changes flags and not the number of rows, so docs still names the same row for the
    // second click.
    ASSERT_TRUE(Click(Text(docs), [&] { return (FlagsOf(L"docs") & ROW_EXCLUDED) == 0; }));
    EXPECT_EQ(FlagsOf(L"inner") & ROW_EXCLUDED, 0u);
    EXPECT_EQ(page_->EditText(1011), L"");
    EXPECT_EQ(frame_.Texts().back(), L"Folder Exclusion removed.");

    // The file list of the dialog: a right click writes the folder and the file into the rule.
    SetListFolder(files, drive.drive, nullptr);
    UpdateWindow(files);
    // Finds a row of the file list by its exact text, or gives -1. It reads the list's present
    // rows, so it must be called after the folder is set.
    auto row = [&](const std::wstring& text) {
        const auto& rows = ListRecord(files)->rows;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].text == text)
                return static_cast<int>(i);
        }
        return -1;
    };
    const int keep = row(L"keep.txt");
    ASSERT_GE(keep, 0);
    // The rows begin one row height down, and 11 more pixels land inside the row. With a row
    // height of 23, row 0 is clicked at 34 and row 1 at 57.
    const int y = kRowHeight * (keep + 1) + 11;
    auto keepFlags = [&] { return ListRecord(files)->rows[static_cast<size_t>(keep)].flags; };
    ASSERT_TRUE(RealClick(files, 60, y, 3, [&] { return (keepFlags() & ROW_EXCLUDED) != 0; }));
    EXPECT_EQ(page_->EditText(1011), drive.drive);
    EXPECT_EQ(page_->EditText(1012), L"keep.txt");
    // A file of the same folder stays unmarked, so the folder and the file pattern must both
    // match.
    EXPECT_EQ(ListRecord(files)->rows[static_cast<size_t>(row(L"grow.txt"))].flags & ROW_EXCLUDED, 0u);
    ASSERT_TRUE(RealClick(files, 60, y, 3, [&] { return (keepFlags() & ROW_EXCLUDED) == 0; }));
    EXPECT_EQ(page_->EditText(1012), L"");
    EXPECT_EQ(table.filePatterns[static_cast<size_t>(edited)], L"");
}

TEST_F(TreeKindsTest, SessionLogsNewestFirstExpandByLevelAndShowTheirMessage)
{
    const std::wstring folder = MakeScratchDir(L"AppLogs");
    // The names carry the times the rows show: 2010-05-14-09-00-00 becomes 05/14/2010 09:00:00.
    // The older log is written first, yet must come second in the tree. Each file holds just a
    // UTF-16 byte order mark, so it has no entries of its own.
    for (const wchar_t* name : {L"Orvel-2010-05-13-09-00-00-Finished.log", L"Orvel-2010-05-14-09-00-00-Started.log"})
        WriteFileBytes(folder + L"\\" + name, "\xFF\xFE");
    const std::wstring savedFolder = g_Environment.appLogFolder;
    g_Environment.appLogFolder = folder;
    const HWND detail = MakeList(7002, LIST_EVENT_DETAIL);
    MakeTree(TREE_SESSION_LOGS);
    EXPECT_TRUE(Tree().rows.empty()) << "no rows until the page builds them";
    BuildTreeRows(tree_, true);
    ASSERT_EQ(Tree().rows.size(), 2u);
    EXPECT_EQ(Tree().rows[0].text, L"Orvel Log at 05/14/2010 09:00:00");
    EXPECT_EQ(Tree().rows[1].text, L"Orvel Log at 05/13/2010 09:00:00");

    // The newest log, filled by hand: its start, a backup, an exit, another start and backup.
    SessionLogEntry& log = g_Event.SessionLogs()[0];
    // The vectors run in parallel: one index is one entry across titles, messages, depths and the
    // rest, so all need seven elements.
    log.titles = {L"EventLog Started", L"Program Started", L"Backup Started", L"Backup Finished", L"Program Exit",
                  L"Program Started", L"Backup Started"};
    log.messages = {L"m0", L"m1", L"m2", L"m3", L"m4", L"m5", L"m6"};
    log.depths = {0, 1, 2, 2, 1, 1, 2};
    // The chained assignment only gives these vectors the right length; their contents are not
    // compared here.
    log.records = log.stamps = log.titles;
    log.levels = log.phases = log.marks = {0, 0, 0, 0, 0, 0, 0};
    // Marks the log as parsed, so that expanding it lists the entries set here.
    log.loaded = 1;

    ASSERT_TRUE(Expand(L"Orvel Log at 05/14/2010 09:00:00"));
    std::vector<std::wstring> texts;
    for (const TreeRow& row : Tree().rows)
        texts.push_back(row.text);
    // Entries 1, 4 and 5 have depth 1 and become the rows under the log. Entry 0, at depth 0, gets
    // no row.
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"Orvel Log at 05/14/2010 09:00:00", L"Program Started",
                                                L"Program Exit", L"Program Started",
                                                L"Orvel Log at 05/13/2010 09:00:00"}));
    // A level-1 entry lists every later level-2 entry to the end of the log.
    ASSERT_TRUE(Expand(L"Program Started"));
    // The first Program Started is entry 1, and the later entries of depth 2 are 2, 3 and 6. They
    // fill rows 2 to 4, although entry 6 comes after the second Program Started.
    EXPECT_EQ(Tree().rows[2].text, L"Backup Started");
    EXPECT_EQ(Tree().rows[3].text, L"Backup Finished");
    EXPECT_EQ(Tree().rows[4].text, L"Backup Started");
    // The entry index points into the log's vectors and is not the row number: row 4 holds entry
    // 6.
    EXPECT_EQ(Tree().rows[4].entryIndex, 6);
    ASSERT_TRUE(Click(Text(3), [&] { return Tree().selectedRow == 3; }));
    EXPECT_EQ(ListRecord(detail)->detail, L"m3");
    // A log not parsed yet lists nothing and is asked again at the next expansion.
    const int older = RowOf(L"Orvel Log at 05/13/2010 09:00:00");
    ASSERT_TRUE(Expand(L"Orvel Log at 05/13/2010 09:00:00"));
    // The older log is the last row, number 7 of 8, so an unchanged size shows that nothing was
    // put under it.
    EXPECT_EQ(static_cast<int>(Tree().rows.size()), older + 1);
    UpdateWindow(tree_);
    EXPECT_TRUE(SaveScreenshot(L"tree-session-logs.png"));
    g_Environment.appLogFolder = savedFolder;
}

// Two backed-up volumes, M: and N: of the test disks: choosing a backup volume shows every root
// with its mapped one chosen; choosing another root moves the volume there.
TEST_F(TreeKindsTest, VolumeMappingMovesABackedUpVolumeToAnotherRoot)
{
    auto backup = std::make_shared<XInventory>();
    ASSERT_NE(backup->FindOrAddVolume(L"M:\\", L"M:\\"), nullptr);
    XDrive* second = backup->FindOrAddVolume(L"N:\\", L"N:\\");
    ASSERT_NE(second, nullptr);
    MakeTree(TREE_RESTORE_VIEW);
    Tree().inventory = backup;
    BuildTreeRows(tree_, false);
    const int m = RowOf(L"M:\\");
    const int n = RowOf(L"N:\\");
    const int o = RowOf(L"O:\\");
    ASSERT_GE(m, 0);
    ASSERT_GE(o, 0);
    // Before any mapping, a volume sits on the row of its own drive letter.
    EXPECT_EQ(Tree().rows[static_cast<size_t>(n)].node, second->root);

    const HWND volumes = CreateOrvelList(page_->window, 1020, RECT{300, 32, 320, 140}, L"Volumes in Backup", 0,
                                         0xFF141414, {L"M:\\", L"N:\\"}, nullptr, LIST_BACKUP_VOLUMES);
    const HWND roots = CreateOrvelList(page_->window, 188, RECT{300, 180, 320, 200}, L"Mapped To Drive", 0,
                                       0xFF141414, {}, nullptr, LIST_MAPPED_DRIVES);
    UpdateWindow(volumes);
    // Two row heights and 11 pixels reach the second row, N:. The other list starts empty, so its
    // first rows show that the choice was handled.
    ASSERT_TRUE(RealClick(volumes, 80, kRowHeight * 2 + 11, 1, [&] { return !ListRecord(roots)->rows.empty(); }));
    UpdateWindow(roots);
    // A reference to the live state, so the checks after the second click would see its new values
    // too.
    const OrvelListState& shown = *ListRecord(roots);
    ASSERT_GE(shown.selectedRow, 0);
    EXPECT_EQ(shown.rows[static_cast<size_t>(shown.selectedRow)].text, L"N:\\");
    EXPECT_EQ(ListRecord(volumes)->selectedRow, 1);

    // N:'s backup onto O:.
    int target = -1;
    for (size_t i = 0; i < shown.rows.size(); ++i) {
        if (shown.rows[i].text == L"O:\\")
            target = static_cast<int>(i);
    }
    ASSERT_GE(target, 0);
    // The click position is worked out from the row number without any scrolling, so the row has
    // to be on the first page.
    ASSERT_LT(target, shown.visibleRows) << "O: is on the list's first page";
    ASSERT_TRUE(RealClick(roots, 80, kRowHeight * (target + 1) + 11, 1,
                          [&] { return Tree().rows[static_cast<size_t>(o)].node == second->root; }));
    EXPECT_EQ(Tree().rows[static_cast<size_t>(n)].node, nullptr);
    // The mask leaves other flags out of the comparison. Here neither bit may be set, while the
    // check on O: below demands all three of its bits.
    EXPECT_EQ(Tree().rows[static_cast<size_t>(n)].flags & (ROW_IN_BACKUP | ROW_CHANGED), 0u);
    EXPECT_EQ(Tree().rows[static_cast<size_t>(o)].flags & (ROW_IN_BACKUP | ROW_CHANGED | ROW_TOOLS),
              ROW_IN_BACKUP | ROW_CHANGED | ROW_TOOLS);
    // M: was added first and is therefore the backup's first volume.
    EXPECT_EQ(Tree().rows[static_cast<size_t>(m)].node, backup->firstVolume->root) << "the other volume stays";
    UpdateWindow(tree_);
    EXPECT_TRUE(SaveScreenshot(L"tree-volume-mapping.png"));
    (void)Has;
}

} // namespace
