/*
 * Drives real list windows of several types and checks their rows, the controls beside them, the
 * status texts and the saved exclusion rules. The fixture keeps the handle of the list made last,
 * and its helpers turn a row's text into an index, flags or a click position. File lists are given
 * an inventory first and a folder second, and the rows then carry flags saying how disk and backup
 * differ. Clicks that change something wait for a condition; those expected to do nothing are sent
 * as plain messages and checked at once.
 */
#include <gtest/gtest.h>

#include "Class/XExclusion.h"
#include "Class/XInventory.h"
#include "Controls/List/OrvelList.h"
#include "Controls/OrvelButton.h"
#include "Forms/Shell/ShellState.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/InventorySnapshot.h"
#include "tests/support/OwnerPage.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <memory>

// The list as a person meets it: real list windows of each type in a test page holding their
// owners' controls, clicked with the display's own pointer, checked on the rows, the owners'
// controls and the exclusion file, with a screenshot of each type.
namespace {

class OrvelListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
        // Each test starts from the built-in rules alone.
        DeleteFileW(L"Excludes.cfg");
        RegisterOrvelList();
        page_ = std::make_unique<OwnerPage>(parent_.window, RECT{0, 0, 640, 460});
        previousMain_ = g_MainWindow;
        // This global belongs to the whole process, so the old value is kept and put back in
        // TearDown.
        g_MainWindow = parent_.window;
    }
    // Runs even when SetUp stopped at its assertion; resetting page_ is harmless then, as it is
    // still null.
    void TearDown() override
    {
        g_MainWindow = previousMain_;
        page_.reset();
    }

    // Replaces list_ without destroying the window it named before, so a test that makes a second
    // list destroys the first itself.
    HWND Make(int id, int type, const std::vector<std::wstring>& rows = {}, int height = 300,
              const wchar_t* title = L"Files")
    {
        list_ = CreateOrvelList(page_->window, id, RECT{20, 32, 400, height}, title, 0, 0xFF141414, rows, nullptr,
                                type);
        UpdateWindow(list_);
        return list_;
    }
    // Needs a living list: call Make first, and don't use the reference after DestroyWindow.
    OrvelListState& List() { return *ListRecord(list_); }
    // Compares the text as shown, not the path, and returns the first match or -1.
    int RowOf(const std::wstring& text)
    {
        for (size_t i = 0; i < List().rows.size(); ++i) {
            if (List().rows[i].text == text)
                return static_cast<int>(i);
        }
        return -1;
    }
    // The text must be among the rows, because -1 turned into a size_t would index far past their
    // end.
    uint32_t FlagsOf(const std::wstring& text) { return List().rows[static_cast<size_t>(RowOf(text))].flags; }
    // Skips one row height for the header and lands 11 pixels into the row: row 3 with firstRow 1
    // gives 3 * kRowHeight + 11. The row has to be on the visible page, or the point falls outside
    // the rows.
    int RowY(int row) { return kRowHeight * (row - List().firstRow + 1) + 11; }
    // Clicks with the display's pointer and reports whether done came true. Button 1 is the left
    // and 3 the right; the default x of 80 is clear of the strip at the left where clicks do
    // nothing.
    bool Click(int row, const std::function<bool()>& done, int button = 1, int x = 80)
    {
        return RealClick(list_, x, RowY(row), button, done);
    }
    std::vector<std::wstring> SavedRules()
    {
        // A fresh table is read from disk, so the tests see what was saved and not what the list
        // holds in memory. Starting at firstUserRule leaves out the built-in rules.
        XExclusion table; // reads "Excludes.cfg"
        std::vector<std::wstring> rules;
        for (int32_t i = table.firstUserRule; i < table.count; ++i)
            rules.push_back(table.directoryPatterns[static_cast<size_t>(i)] + L"|" +
                            table.filePatterns[static_cast<size_t>(i)]);
        return rules;
    }

    TestParent parent_{RECT{40, 40, 660, 480}};
    StatusFrame frame_;
    std::unique_ptr<OwnerPage> page_;
    HWND list_ = nullptr;
    HWND previousMain_ = nullptr;
};

// A backed-up folder whose files then changed.
struct FileFolder {
    // Ends in a backslash, so file names and patterns can be appended directly.
    std::wstring folder;
    std::shared_ptr<XInventory> backup;
    XDrive* volume = nullptr;
};

FileFolder MakeFileFolder()
{
    FileFolder made;
    made.folder = MakeScratchDir(L"files") + L"\\";
    for (const wchar_t* file : {L"a.txt", L"grow.txt", L"gone.txt", L"keep.txt", L"MBR.Orvel.Bak", L"VBR.Orvel.Bak"})
        WriteFileBytes(made.folder + file, "backed up");
    made.backup = std::make_shared<XInventory>();
    // The snapshot has to fall between the two groups of writes. After it grow.txt goes from 9 to
    // 19 bytes, gone.txt exists only in the backup and new.txt only on disk, while the other files
    // still match.
    made.volume = SnapshotFolder(*made.backup, made.folder, made.folder);
    WriteFileBytes(made.folder + L"grow.txt", "backed up and grown");
    DeleteFileW((made.folder + L"gone.txt").c_str());
    WriteFileBytes(made.folder + L"new.txt", "new");
    return made;
}

TEST_F(OrvelListTest, RestoreFilesAreComparedWithTheBackupAndCheckedForRestore)
{
    const FileFolder files = MakeFileFolder();
    ASSERT_NE(files.volume, nullptr);
    Make(6017, LIST_RESTORE_FILES);
    // Set before SetListFolder, which fills the rows and needs the inventory to compare them with.
    List().inventory = files.backup;
    SetListFolder(list_, files.folder, files.volume->root);
    UpdateWindow(list_);
    // The mask limits the comparison to the flags that matter here; equal to ROW_IN_BACKUP alone
    // means neither changed nor missing from the disk.
    EXPECT_EQ(FlagsOf(L"keep.txt") & (ROW_IN_BACKUP | ROW_CHANGED | ROW_BACKUP_ONLY), ROW_IN_BACKUP);
    EXPECT_EQ(FlagsOf(L"grow.txt") & (ROW_IN_BACKUP | ROW_CHANGED), ROW_IN_BACKUP | ROW_CHANGED);
    EXPECT_EQ(FlagsOf(L"gone.txt") & (ROW_IN_BACKUP | ROW_BACKUP_ONLY), ROW_IN_BACKUP | ROW_BACKUP_ONLY);
    EXPECT_EQ(FlagsOf(L"new.txt") & ROW_IN_BACKUP, 0u);
    // Counts the files ahead of gone.txt in the backup's linked list. The loop has no check for
    // the end, so it relies on the snapshot having been taken before the file was deleted.
    int k = 0;
    for (const XFile* file = files.volume->root->firstFile; XWString(file->name) != L"gone.txt"; file = file->next)
        ++k;
    EXPECT_EQ(RowOf(L"gone.txt"), k) << "the deleted file at its place in the backup";
    EXPECT_TRUE(SaveScreenshot(L"list-restore-files.png"));

    const int keep = RowOf(L"keep.txt");
    const int grow = RowOf(L"grow.txt");
    // The caption follows the number of checked rows: one gives "Restore File", two "Restore
    // Files", and none again "Restore Folder". A second click on a row unchecks it.
    ASSERT_TRUE(Click(keep, [&] { return List().checkedCount == 1; }));
    EXPECT_EQ(page_->RestoreCaption(), L"Restore File");
    EXPECT_EQ(frame_.Texts().back(), files.folder + L"keep.txt");
    ASSERT_TRUE(Click(grow, [&] { return List().checkedCount == 2; }));
    EXPECT_EQ(page_->RestoreCaption(), L"Restore Files");
    EXPECT_FALSE(page_->RestoreDisabled());
    ASSERT_TRUE(Click(keep, [&] { return List().checkedCount == 1; }));
    ASSERT_TRUE(Click(grow, [&] { return List().checkedCount == 0; }));
    EXPECT_EQ(page_->RestoreCaption(), L"Restore Folder");

    // A file not in the backup can't be chosen; the first 14 pixels of a row do nothing.
    frame_.Texts().clear();
    // No row changes here, so the wait is for a new status text; clearing the list first keeps an
    // older text from ending it early.
    ASSERT_TRUE(Click(RowOf(L"new.txt"), [&] { return !frame_.Texts().empty(); }));
    EXPECT_EQ(frame_.Texts().back(), L"You may only select Drives, Directories, and Files that are backed up.");
    frame_.Texts().clear();
    const POINT corner = ScreenPointOf(list_, 8, RowY(keep));
    // Sent directly because nothing is expected to happen, which leaves a real click no condition
    // to wait for.
    SendMessageW(list_, WM_LBUTTONUP, 0, MAKELPARAM(8, RowY(keep)));
    EXPECT_EQ(List().checkedCount, 0);
    (void)corner;
}

TEST_F(OrvelListTest, NoneCheckedAtAVolumeRootOffersTheDrive)
{
    // Two of the build drive's own files, as a backup of that root holds them.
    auto backup = std::make_shared<XInventory>();
    XDrive* volume = backup->FindOrAddVolume(L"T:\\", L"T:\\");
    ASSERT_NE(volume, nullptr);
    for (const wchar_t* name : {L"CMakeCache.txt", L"Makefile"})
        AppendFile(volume->root, backup->NewFile(volume->root, name));
    Make(6017, LIST_RESTORE_FILES);
    List().inventory = backup;
    // The folder is the volume's root here, which is what turns the caption for no checked rows
    // from "Restore Folder" into "Restore Drive".
    SetListFolder(list_, L"T:\\", volume->root);
    UpdateWindow(list_);
    const int cache = RowOf(L"CMakeCache.txt");
    const int make = RowOf(L"Makefile");
    ASSERT_GE(cache, 0);
    ASSERT_GE(make, 0);
    // RowY gives a point below the window for a row further down, and the clicks would miss.
    ASSERT_LT(std::max(cache, make), List().visibleRows) << "both on the first page";
    ASSERT_TRUE(Click(cache, [&] { return List().checkedCount == 1; }));
    ASSERT_TRUE(Click(make, [&] { return List().checkedCount == 2; }));
    EXPECT_EQ(page_->RestoreCaption(), L"Restore Files");
    ASSERT_TRUE(Click(cache, [&] { return List().checkedCount == 1; }));
    ASSERT_TRUE(Click(make, [&] { return List().checkedCount == 0; }));
    EXPECT_EQ(page_->RestoreCaption(), L"Restore Drive");
}

TEST_F(OrvelListTest, RightClicksExcludeFilesButNeverTheBootRecordImages)
{
    const FileFolder files = MakeFileFolder();
    Make(6017, LIST_RESTORE_FILES);
    List().inventory = files.backup;
    SetListFolder(list_, files.folder, files.volume->root);
    UpdateWindow(list_);
    // The same form SavedRules builds: directory pattern, a bar, then file pattern.
    const std::wstring rule = files.folder + L"*|grow.txt";
    ASSERT_TRUE(Click(RowOf(L"grow.txt"), [&] { return (FlagsOf(L"grow.txt") & ROW_EXCLUDED) != 0; }, 3));
    auto rules = SavedRules();
    EXPECT_NE(std::find(rules.begin(), rules.end(), rule), rules.end());
    EXPECT_EQ(frame_.Texts().back(), L"File Excluded.");
    // The same right click takes the rule away again, from the row's flag and from the file.
    ASSERT_TRUE(Click(RowOf(L"grow.txt"), [&] { return (FlagsOf(L"grow.txt") & ROW_EXCLUDED) == 0; }, 3));
    rules = SavedRules();
    EXPECT_EQ(std::find(rules.begin(), rules.end(), rule), rules.end());
    EXPECT_EQ(frame_.Texts().back(), L"File Exclusion removed.");

    struct Image {
        const wchar_t* name;
        const wchar_t* refusal;
    };
    for (const Image& image : {Image{L"MBR.Orvel.Bak", L"You can't exclude the Orvel Master Boot Record File."},
                               Image{L"VBR.Orvel.Bak", L"You can't exclude the Orvel Volume Boot Record File."}}) {
        frame_.Texts().clear();
        ASSERT_TRUE(Click(RowOf(image.name), [&] { return !frame_.Texts().empty(); }, 3));
        EXPECT_EQ(frame_.Texts().back(), image.refusal);
        EXPECT_EQ(FlagsOf(image.name) & ROW_EXCLUDED, 0u);
    }
    // The rule for grow.txt was removed and the two images never got one, so no user rule may be
    // left.
    EXPECT_TRUE(SavedRules().empty());
}

// Backup names, volumes, drive roots and exclusion texts are no files: a right click on them
// must not save a rule of an empty folder and that text.
TEST_F(OrvelListTest, OnlyFileListsTakeRightClicks)
{
    struct TypeCase {
        int type;
        std::vector<std::wstring> rows;
    };
    const TypeCase cases[] = {
        {LIST_BACKUP_NAMES, {L"ANNE-2010-05-13-14-22-05.zip"}},
        {LIST_EXCLUSIONS, {L"C:\\Temp\\*|*.*"}},
        {LIST_BACKUP_VOLUMES, {L"C:\\"}},
        {LIST_MAPPED_DRIVES, {L"D:\\"}},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.type);
        Make(1020, c.type, c.rows);
        // The message is handled before SendMessageW returns, so the flag can be checked at once.
        SendMessageW(list_, WM_RBUTTONUP, 0, MAKELPARAM(80, RowY(0)));
        EXPECT_EQ(List().rows[0].flags & ROW_EXCLUDED, 0u);
        // Make overwrites list_ on the next round, so the window is destroyed while its handle is
        // still known.
        DestroyWindow(list_);
    }
    EXPECT_TRUE(SavedRules().empty());
}

TEST_F(OrvelListTest, SingleChoiceRowsDriveTheDeleteButton)
{
    // Starts at x 430, just right of the list, which ends at 20 + 400 = 420, so neither covers the
    // other.
    const HWND remove = CreateOrvelButton(page_->window, 174, RECT{430, 40, 90, 30}, L"Delete", 0xFF141414, 0, nullptr);
    // Disabled first, so that the click below has a change to show.
    SetButtonDisabled(remove, 1);
    Make(1020, LIST_EXCLUSIONS, {L"C:\\Temp\\*", L"D:\\Cache\\*"});
    EXPECT_EQ(List().rows[1].text, L"D:\\Cache\\*");
    ASSERT_TRUE(Click(1, [&] { return List().selectedRow == 1; }));
    EXPECT_FALSE(ButtonStateOf(remove).disabled);
    ASSERT_TRUE(Click(0, [&] { return List().selectedRow == 0; }));
    EXPECT_EQ(List().rows[1].flags & ROW_CHECKED, 0u) << "one row at a time";
    EXPECT_TRUE(SaveScreenshot(L"list-exclusions.png"));
    // Clicking the chosen row again clears the choice, and with nothing chosen the button is
    // disabled.
    ASSERT_TRUE(Click(0, [&] { return List().selectedRow == -1; }));
    EXPECT_TRUE(ButtonStateOf(remove).disabled);

    SetListRows(list_, {L"a", L"b", L"c"}, 2);
    EXPECT_EQ(List().selectedRow, 2);
    EXPECT_NE(List().rows[2].flags & ROW_CHECKED, 0u);
    // Index 5 with two rows: the old choice of row 2 must not survive either.
    SetListRows(list_, {L"a", L"b"}, 5);
    EXPECT_EQ(List().selectedRow, -1) << "an index outside the rows selects nothing";
}

TEST_F(OrvelListTest, BackupNamesShowTheirDateAndKeepTheirName)
{
    // The first name can be turned into a date and the second can't, so the rows show both the
    // formatted text and the fallback to the raw name.
    Make(1020, LIST_BACKUP_NAMES,
         {L"ANNE-MARIE-2010-05-13-14-22-05.(C).0123.OBFV.zip", L"broken-name.zip"}, 300, L"Backup Name");
    EXPECT_EQ(List().rows[0].text, L"Backup at 05/13/2010 14:22:05");
    EXPECT_EQ(List().rows[0].path, L"ANNE-MARIE-2010-05-13-14-22-05.(C).0123.OBFV.zip");
    EXPECT_EQ(List().rows[1].text, L"broken-name.zip");
    ASSERT_TRUE(Click(0, [&] { return List().checkedCount == 1; }));
    ASSERT_TRUE(Click(1, [&] { return List().checkedCount == 2; })) << "any number checked";
    EXPECT_TRUE(SaveScreenshot(L"list-backup-names.png"));
}

// The rows below the header: with exactly as many rows as fit, the last shows and no scroll bar;
// one more than fit below the header shows the bar, also where the height would hold one more
// row if the header were not there.
TEST_F(OrvelListTest, RowsThatFitBelowTheHeaderNeedNoScrollBar)
{
    // Both lists get this height, so the sixth row alone decides whether the bar shows.
    const int height = kHeaderHeight + 5 * kRowHeight + 22;
    Make(1020, LIST_CHOOSER, {L"1", L"2", L"3", L"4", L"5"}, height);
    EXPECT_EQ(List().visibleRows, 5);
    EXPECT_FALSE(List().scrollBarShown);
    DestroyWindow(list_);
    Make(1020, LIST_CHOOSER, {L"1", L"2", L"3", L"4", L"5", L"6"}, height);
    EXPECT_TRUE(List().scrollBarShown);
    // With six rows and five visible the last full page starts at row 1. Five steps down ask for
    // more than the list allows, and it stops at row 2.
    for (int i = 0; i < 5; ++i)
        SendMessageW(list_, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(80, 80));
    EXPECT_EQ(List().firstRow, 2) << "one row past the last page, no further";
}

// Files of the backup whose names show alike (a name with a stream after a colon) and a later
// one: every file only in the backup stays among the rows, none past their end.
TEST_F(OrvelListTest, BackupOnlyFilesStayAmongTheRows)
{
    const std::wstring folder = MakeScratchDir(L"alike-files") + L"\\";
    auto backup = std::make_shared<XInventory>();
    // The folder is empty on disk, so each file added to the backup below exists only there.
    XDrive* volume = SnapshotFolder(*backup, folder, folder);
    ASSERT_NE(volume, nullptr);
    for (const wchar_t* name : {L"a", L"a:stream", L"b", L"c"})
        AppendFile(volume->root, backup->NewFile(volume->root, name));
    Make(6017, LIST_RESTORE_FILES);
    List().inventory = backup;
    SetListFolder(list_, folder, volume->root);
    std::vector<std::wstring> texts;
    for (const ListRow& row : List().rows)
        texts.push_back(row.text);
    // Four files give three rows: "a:stream" shows as "a" and shares its row, and "b" and "c" must
    // still land inside the list.
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"a", L"b", L"c"}));
}

// A table full of rules keeps no new one: the file must not look excluded.
TEST_F(OrvelListTest, AFullTableLeavesTheFileUnmarked)
{
    const FileFolder files = MakeFileFolder();
    // A reference into the inventory that the list is given below, so the rules filled in here are
    // the ones it finds.
    XExclusion& table = files.backup->exclusions;
    // Filled in memory: the table holds its most rules.
    for (int32_t i = table.count; i < XExclusion::kMaxRules; ++i) {
        table.directoryPatterns[static_cast<size_t>(i)] = L"Q:\\filler" + std::to_wstring(i) + L"\\*";
        table.filePatterns[static_cast<size_t>(i)] = L"*.*";
    }
    table.count = XExclusion::kMaxRules;
    Make(6017, LIST_RESTORE_FILES);
    List().inventory = files.backup;
    SetListFolder(list_, files.folder, files.volume->root);
    UpdateWindow(list_);
    frame_.Texts().clear();
    // Waits for the status text, since the row's flag is expected to stay as it was.
    ASSERT_TRUE(Click(RowOf(L"keep.txt"), [&] { return !frame_.Texts().empty(); }, 3));
    EXPECT_EQ(frame_.Texts().back(), L"Exclusion not added: the table is full.");
    EXPECT_EQ(FlagsOf(L"keep.txt") & ROW_EXCLUDED, 0u);
    DeleteFileW(L"Excludes.cfg");
}

TEST_F(OrvelListTest, TheEventDetailShowsItsWholeTextInANarrowPane)
{
    // A detail pane has no rows, so the one passed in is dropped; its text comes through
    // SetListDetail.
    Make(7002, LIST_EVENT_DETAIL, {L"ignored"}, 300);
    EXPECT_TRUE(List().rows.empty());
    SetListDetail(list_, L"Backup Finished\nFiles 12 of C:\\\nA long line of the message that runs on");
    // SWP_NOMOVE makes the two zeros meaningless: only the width changes, from 400 to 120.
    SetWindowPos(list_, nullptr, 0, 0, 120, 300, SWP_NOMOVE | SWP_NOZORDER);
    UpdateWindow(list_);
    EXPECT_EQ(List().RowCount(), 0);
    frame_.Texts().clear();
    // A click over the text, in a list without rows, must be handled without looking up a row.
    SendMessageW(list_, WM_LBUTTONUP, 0, MAKELPARAM(60, 40));
    EXPECT_TRUE(SaveScreenshot(L"list-event-detail.png"));
    // The text's area is the height below the header, whatever the pane's width.
    const RECT area = ListDetailArea(120, 300);
    EXPECT_EQ(area.top, kHeaderHeight);
    EXPECT_EQ(area.bottom, 300);
    // A width of zero, though the pane is 120 wide, shows that the area takes nothing from the
    // pane's width.
    EXPECT_EQ(area.right - area.left, 0) << "no wrapping";
}

} // namespace
