/*
 * Drives the restore explorer page through window messages and control states, then checks what it
 * displays, what it tells the shell and which files reach the disk. A restoring test first backs
 * up a small tree, then shows the page, picks a row, sets the destination label, presses Restore
 * and pumps messages until the job is over. The backup must come before the page is shown, because
 * showing it is what fills the cards and the tree. User, environment, current inventory and
 * installed ports are process-wide, so SetUp prepares them for each test.
 */
#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "Controls/List/OrvelList.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelSplit.h"
#include "Controls/OwnerControls.h"
#include "Controls/Tree/OrvelTree.h"
#include "Controls/Tree/TreeMouse.h"
#include "Forms/Pages/ExplorerPage.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "SSL/ChunkSources.h"
#include "SSL/OSSL.h"
#include "SSL/OpenSSL.h"
#include "Util/Analyze/Analyze.h"
#include "Base/ShellPort.h"
#include "Base/TextConvert.h"
#include "Util/Jobs/JobLaunch.h"
#include "Util/Jobs/JobRun.h"
#include "Class/JobState.h"
#include "Util/Restore/RestorePhases.h"
#include "Util/Scan/ScanWalk.h"
#include "tests/support/StatusLineShell.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/RecordingDialogs.h"
#include "tests/support/RecordingPageShell.h"
#include "tests/support/RecordingPages.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The restore jobs' letters of the test fixture: the trees and restores on I:, the local
// repository on E:.
const wchar_t kTreeDrive[] = L"I:\\";
// Has to stay the same in the suite's first connection and in g_User, since BackUp stores its
// chunks there and the restores read them back.
const char kRepository[] = "E:\\";
const wchar_t kNothingChosen[] = L"You must select a Drive, Folder, File, or Files to be restored.";

// Stands in for the Windows call through g_SetThreadExecutionState, so a job under test leaves the
// machine's sleep settings alone. The result is non-zero because the real call reports failure
// with zero.
EXECUTION_STATE WINAPI QuietExecutionState(EXECUTION_STATE)
{
    return ES_CONTINUOUS;
}

// Fills a buffer from a linear congruential generator, so the same count and seed give the same
// bytes and a restored file can be compared with its source. The unsigned arithmetic wraps at 32
// bits by design. The top byte is taken because the low bits of such a generator repeat after
// short periods.
std::string Bytes(size_t count, uint32_t seed)
{
    std::string bytes(count, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The names below `folder`, one level deep, for a failure's message.
std::wstring Listing(const std::wstring& folder)
{
    std::wstring names;
    for (const std::wstring& name : ListNames(folder)) {
        if (name == L"." || name == L"..")
            continue;
        names += name + L" ";
        for (const std::wstring& inner : ListNames(folder + L"\\" + name))
            if (inner != L"." && inner != L"..")
                names += name + L"\\" + inner + L" ";
    }
    return names;
}

// A file of the backed-up folder: its name below "dir" and the exact content a restore has to
// bring back.
struct TreeFile {
    const wchar_t* name;
    std::string bytes;
};

// The real restore explorer page under a test window that plays the main window, with the
// restore view's tree and the file list of its template, the dialog port's recording double,
// and a local repository on E: that a test can back a small tree up to.
class ExplorerPageTest : public ::testing::Test {
protected:
    // GoogleTest runs this once per suite, and ExplorerRefusalTest inherits it, so that suite
    // connects again. The two scripted answers are there for confirmations during the connection;
    // the script is emptied afterwards so that no answer is left over for a test.
    static void SetUpTestSuite()
    {
        DialogScript yes;
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        OSSL client;
        client.Connect(kRepository, "ALICE", "secret");
        ScriptDialogs(DialogScript());
    }

    void SetUp() override
    {
        // The control classes have to be registered before CreateExplorerWindow, because a window
        // can't be created from an unknown class. A failed ASSERT here skips the test's body, but
        // TearDown still runs, which is why page_ is checked there.
        RegisterControlClasses();
        RegisterOrvelTree();
        RegisterOrvelList();
        RegisterOrvelSplit();
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        name_ = std::wstring(test.begin(), test.end());
        // A parameterised test is named like "StartsNothing/Empty". The slash would split the
        // scratch folder's path, so the name becomes "StartsNothing-Empty".
        for (wchar_t& c : name_)
            if (c == L'/')
                c = L'-';
        savedUser_ = g_User;
        g_User.name = "ALICE";
        g_User.password = "secret";
        g_User.loggedIn = 1;
        g_User.inventoriesMissing = 0;
        g_User.repositoryText = kRepository;
        g_User.repositories = {kRepository};
        g_User.repositoryKeys = {""};
        g_User.phraseMd5Hex.clear();
        g_Options.autoLogin = 0;
        g_Options.safeRestore = 1;
        g_Options.privateKeyEncryption = 0;
        // Keeps its trailing backslash, because file names are appended to it directly.
        history_ = MakeScratchDir(L"history-" + name_) + L"\\";
        g_Environment.historyFolders = {history_};
        g_Environment.currentDestination = 0;
        // The real function pointer is kept before it is replaced, and TearDown puts it back.
        savedExecution_ = g_SetThreadExecutionState;
        g_SetThreadExecutionState = QuietExecutionState;
        SetRepositoryRootsSource([] { return std::vector<std::wstring>(); });
        ResetPageSwitchStandIns(true);
        SetRestorePhases(DefaultRestorePhases());
        InstallShellPort(&shell_);
        InstallRecordingDialogs();
        g_MainWindow = parent_.window;
        page_ = CreateExplorerWindow(parent_.window);
        ASSERT_NE(page_, nullptr);
        // An empty file, a small one and one of 300000 bytes cover different content sizes.
        // RestoresTheChosenFiles refers to the last two as files_[1] and files_[2], so the order
        // matters.
        files_ = {{L"empty", ""}, {L"a.txt", Bytes(3000, 2)}, {L"b.bin", Bytes(300000, 3)}};
    }

    void TearDown() override
    {
        if (page_ != nullptr)
            DestroyWindow(page_);
        g_Pages = ShellPages();
        g_MainWindow = nullptr;
        InstallShellPort(nullptr);
        g_SetThreadExecutionState = savedExecution_;
        SetRepositoryRootsSource({});
        ResetPageSwitchStandIns();
        g_User = savedUser_;
        // Both the current inventory and the page's own reference are let go, so the next test
        // doesn't start with a loaded backup. The final Pump delivers messages still queued.
        ReplaceInventory(std::make_shared<XInventory>());
        Explorer().inventory.reset();
        Pump();
    }

    static std::wstring Folder(const std::wstring& name)
    {
        // Removes what an earlier run left under this name before creating it, as CreateDirectoryW
        // fails on an existing folder. An empty result means the folder could not be made, usually
        // because there is no drive I:.
        const std::wstring folder = std::wstring(kTreeDrive) + name;
        RemoveTree(folder);
        return CreateDirectoryW(folder.c_str(), nullptr) ? folder : std::wstring();
    }

    // Writes "dir" with the three files into a tree of the test's own, backs it up as the volume
    // I:\ into the repository on E: and leaves its inventory validated in the history folder.
    void BackUp()
    {
        tree_ = Folder(L"tree-" + name_);
        ASSERT_FALSE(tree_.empty()) << "drive I: of the test's fixture";
        const std::wstring dir = tree_ + L"\\dir";
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
        for (const TreeFile& file : files_)
            ASSERT_TRUE(WriteFileBytes(dir + L"\\" + file.name, file.bytes));
        // DoScan and DoAnalyze take no inventory argument, so this one has to be made the current
        // one, with its volume and run list filled, before they are called.
        auto job = std::make_shared<XInventory>();
        ReplaceInventory(job);
        job->backupRunning = 1;
        job->FindOrAddVolume(kTreeDrive, tree_);
        job->runVolumes = {kTreeDrive};
        DoScan();
        // Analysis runs only after a scan without failures; the assertion that follows therefore
        // covers both phases.
        if (job->statistics.failed == 0)
            DoAnalyze();
        ASSERT_EQ(job->statistics.failed, 0);
        job->statistics.MakeDestinationEntries(1);
        {
            // The block ends the connection before the run is named and saved.
            OpenSSL connection(false, 0, true, false, false, 0);
            std::vector<std::string> digests;
            // The hash index is an array of linked chains, so each chain is walked to its end to
            // collect every digest. SendChunks takes them as narrow hexadecimal text.
            for (const XLinkList& chain : job->hashIndex)
                for (const XLink* link = chain.first; link != nullptr; link = link->next)
                    digests.push_back(ToNarrow(HashToHex(static_cast<const XHash*>(link->item)->digest)));
            ASSERT_EQ(connection.SendChunks(digests), 1);
        }
        job->MakeRunName();
        ASSERT_TRUE(job->SaveInventory());
        job->backupRunning = 0;
        // The login moved the history folder to the repository's own: the inventory, validated,
        // goes to the test's folder, which stays the only one.
        const std::wstring saved = g_Environment.historyFolders[0];
        g_Environment.historyFolders = {history_};
        // The newest is this backup's; older ones are earlier tests' and go.
        std::wstring newest;
        FILETIME newestTime = {};
        for (const std::wstring& file : ListNames(saved, L"*.OBFU.zip")) {
            WIN32_FILE_ATTRIBUTE_DATA data = {};
            GetFileAttributesExW((saved + file).c_str(), GetFileExInfoStandard, &data);
            // The first file is taken without a comparison, as newestTime holds no real time yet;
            // after that only a later write time replaces it.
            if (newest.empty() || CompareFileTime(&data.ftLastWriteTime, &newestTime) > 0) {
                newest = file;
                newestTime = data.ftLastWriteTime;
            }
        }
        ASSERT_FALSE(newest.empty()) << "the backup saved no inventory";
        std::wstring validated = newest;
        // The name ends in "OBFU.zip", eight characters, so the mark starts at size() - 8 and is
        // four long. "X.OBFU.zip" has ten characters, the mark starts at index 2, and the result
        // is "X.OBFV.zip".
        validated.replace(validated.size() - 8, 4, L"OBFV");
        ASSERT_TRUE(MoveFileW((saved + newest).c_str(), (history_ + validated).c_str()));
        // The newest has already been moved away, so this deletes just the older leftovers, which
        // would otherwise be candidates in a later test.
        for (const std::wstring& file : ListNames(saved, L"*.OBFU.zip"))
            DeleteFileW((saved + file).c_str());
        // An empty inventory takes the job's place, so the page has to load the backup from the
        // history folder instead of finding it in memory.
        ReplaceInventory(std::make_shared<XInventory>());
    }

    void ShowPage()
    {
        // Tests read Explorer(), the tree and the list only after this call. Anything the page
        // should find, such as history files, has to be in place before it.
        ShowWindow(page_, SW_SHOW);
        Pump();
    }

    HWND Item(int id) const { return GetDlgItem(page_, id); }
    OrvelTreeState& Tree() { return *TreeRecord(Item(IDC_EXPLORER_TREE)); }
    OrvelListState& List() { return *ListRecord(Item(IDC_EXPLORER_LIST)); }
    bool RestoreDisabled() { return ButtonStateOf(Item(IDC_EXPLORER_RESTORE)).disabled; }
    std::wstring RestoreCaption() { return ButtonStateOf(Item(IDC_EXPLORER_RESTORE)).caption; }
    void Command(int id, WORD code = CN_CLICK)
    {
        // Imitates a control's notification: id and code in wParam, the control's handle in
        // lParam. SendMessageW returns after the page has handled it, so results can be checked at
        // once. Restore is pressed with CN_CLICK, the step buttons with CN_ACTIVATE.
        SendMessageW(page_, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(Item(id)));
    }

    int RowOf(const std::wstring& text)
    {
        const OrvelTreeState& tree = Tree();
        // Accepts the exact text or the text followed by a space, since a row may carry more after
        // its name. "dir" thus finds "dir" and "dir x" but not "dir2". The first match wins, and
        // -1 means none.
        for (size_t i = 0; i < tree.rows.size(); ++i)
            if (tree.rows[i].text == text || tree.rows[i].text.rfind(text + L" ", 0) == 0)
                return static_cast<int>(i);
        return -1;
    }

    // Opens the volume's row and clicks the folder "dir": the tree names a folder restore.
    void ChooseFolder()
    {
        const int volume = RowOf(kTreeDrive);
        ASSERT_GE(volume, 0) << "no row for the backed-up volume";
        // Expanding adds rows, so the folder is looked up only afterwards. It has to lie below the
        // volume's row, which the comparison of the two indices checks.
        ExpandTree(Tree(), volume, 0);
        const int dir = RowOf(L"dir");
        ASSERT_GT(dir, volume) << "the volume's row opened no folder \"dir\"";
        ClickTreeText(Tree(), dir);
        ASSERT_EQ(RestoreCaption(), L"Restore Folder");
    }

    void Destination(const std::wstring& text)
    {
        SetLabelText(Item(IDC_EXPLORER_DEST), text.c_str(), 0xFFF0F0F0);
        Pump();
    }

    // Restore, then the job's end.
    void Restore()
    {
        // The command only starts the job; the work goes on while messages are pumped. The wait
        // ends when the launch is no longer active, or fails after 120000 ms, two minutes.
        Command(IDC_EXPLORER_RESTORE);
        ASSERT_TRUE(PumpUntil([] { return !JobLaunchActive(); }, 120000)) << "the restore did not end";
        Pump();
    }

    void ExpectRestored(const std::wstring& folder)
    {
        // Existence is tested apart from content because one file is empty: its comparison alone
        // could not tell a restored file from a missing one if both read as no bytes.
        for (const TreeFile& file : files_)
            EXPECT_TRUE(GetFileAttributesW((folder + L"\\" + file.name).c_str()) != INVALID_FILE_ATTRIBUTES &&
                        ReadFileBytes(folder + L"\\" + file.name) == file.bytes)
                << ToNarrow(folder + L"\\" + file.name) << " is not as backed up; the folder holds: "
                << ToNarrow(Listing(folder));
    }

    TestParent parent_{RECT{60, 60, 720, 700}};
    // Members are built in declaration order and destroyed in reverse. The canvas has to stand
    // before shared_, which takes its context on construction and must be gone before the canvas
    // is.
    PixelCanvas canvas_{800, 700};
    SharedContextScope shared_{canvas_.Context()};
    StatusLineShell shell_;
    HWND page_ = nullptr;
    XUser savedUser_;
    std::wstring name_, history_, tree_;
    std::vector<TreeFile> files_;
    ExecutionStateCall savedExecution_ = nullptr;
};

TEST_F(ExplorerPageTest, WithoutBackupsOneCardAndNothingToStep)
{
    ShowPage();
    EXPECT_EQ(Explorer().count, 0);
    EXPECT_EQ(Explorer().current, 0);
    EXPECT_TRUE(RestoreDisabled());
    EXPECT_TRUE(shell_.Said(L"Right Click - To Exclude Folders and Files."));
    // The address is compared later, so even an equal but newly loaded inventory would count as a
    // change.
    const XInventory* shown = g_Inventory;
    for (const int id : {IDC_EXPLORER_BACK, IDC_EXPLORER_FORWARD})
        Command(id, CN_ACTIVATE);
    // A click where a card behind the front one would be.
    SendMessageW(page_, WM_LBUTTONUP, 0, MAKELPARAM(350, 80));
    EXPECT_EQ(Explorer().current, 0);
    EXPECT_EQ(g_Inventory.load(), shown) << "stepping without backups loaded another inventory";
    // Drops what was said so far, so the message checked next can only come from this press of
    // Restore.
    shell_.Forget();
    Command(IDC_EXPLORER_RESTORE);
    EXPECT_TRUE(shell_.Said(kNothingChosen));
    EXPECT_FALSE(JobLaunchActive());
}

TEST_F(ExplorerPageTest, ShownWhileAJobIsLaunchedReplacesNothing)
{
    const auto job = std::make_shared<XInventory>();
    ReplaceInventory(job);
    // Holds the launch claim as a running job would, only while the page is being shown. It is
    // released before the checks so that no later test finds it taken.
    ASSERT_TRUE(ClaimJobLaunch());
    ShowPage();
    ReleaseJobLaunch();
    EXPECT_EQ(g_Inventory.load(), job.get());
    EXPECT_TRUE(RestoreDisabled());
    EXPECT_TRUE(shell_.Said(L"A backup or restore is already running."));
}

TEST_F(ExplorerPageTest, RestoresAFolderIntoItsNameBelowTheDestination)
{
    BackUp();
    ShowPage();
    ASSERT_EQ(Explorer().count, 1);
    ChooseFolder();
    const std::wstring out = Folder(L"out-" + name_);
    Destination(out);
    Restore();
    // A folder restore adds the folder's own name to the destination and writes it back to the
    // label with a trailing backslash: "I:\out" becomes "I:\out\dir\".
    EXPECT_EQ(LabelStateOf(Item(IDC_EXPLORER_DEST)).text, out + L"\\dir\\");
    ExpectRestored(out + L"\\dir");
}

// The Restore button restores what the click chose, whatever its caption says: a caption worded
// otherwise (another language) still restores the chosen folder, and each choice shows its caption.
TEST_F(ExplorerPageTest, RestoresTheChoiceWhateverTheCaptionSays)
{
    BackUp();
    ShowPage();
    ChooseFolder();
    EXPECT_EQ(RestoreButtonChoice(Item(IDC_EXPLORER_RESTORE)), RestoreChoice::Folder);
    // Only the text changes here. The stored choice stays Folder, and that is what the restore has
    // to follow.
    SetButtonText(Item(IDC_EXPLORER_RESTORE), L"Wiederherstellen");
    const std::wstring out = Folder(L"worded-" + name_);
    Destination(out);
    shell_.Forget();
    Restore();
    EXPECT_FALSE(shell_.Said(kNothingChosen));
    ExpectRestored(out + L"\\dir");

    const struct {
        RestoreChoice choice;
        const wchar_t* caption;
    } cases[] = {
        {RestoreChoice::None, L"Restore"},           {RestoreChoice::Computer, L"Restore Computer"},
        {RestoreChoice::Drive, L"Restore Drive"},    {RestoreChoice::Folder, L"Restore Folder"},
        {RestoreChoice::File, L"Restore File"},      {RestoreChoice::Files, L"Restore Files"},
    };
    for (const auto& c : cases) {
        SetRestoreButtonChoice(Item(IDC_EXPLORER_RESTORE), c.choice);
        EXPECT_EQ(RestoreButtonChoice(Item(IDC_EXPLORER_RESTORE)), c.choice) << c.caption;
        EXPECT_EQ(RestoreCaption(), c.caption);
    }
    // Nothing chosen, whatever the caption: nothing starts.
    SetRestoreButtonChoice(Item(IDC_EXPLORER_RESTORE), RestoreChoice::None);
    // The reverse of the case above: the caption promises a folder, the stored choice is None, and
    // the press must be refused.
    SetButtonText(Item(IDC_EXPLORER_RESTORE), L"Restore Folder");
    shell_.Forget();
    Command(IDC_EXPLORER_RESTORE);
    EXPECT_TRUE(shell_.Said(kNothingChosen));
    EXPECT_FALSE(JobLaunchActive());
}

TEST_F(ExplorerPageTest, RestoresTheChosenFiles)
{
    BackUp();
    ShowPage();
    ChooseFolder();
    OrvelListState& list = List();
    // The list must belong to a folder of the tree before its rows are checked, since the chosen
    // files are taken from there.
    ASSERT_NE(list.folderNode, nullptr);
    for (ListRow& row : list.rows)
        if (row.text == L"a.txt" || row.text == L"b.bin")
            row.flags |= ROW_CHECKED;
    // As the list's clicks choose it: the checks above were set without them.
    SetRestoreButtonChoice(Item(IDC_EXPLORER_RESTORE), RestoreChoice::Files);
    const std::wstring out = Folder(L"files-" + name_);
    Destination(out);
    Restore();
    // Chosen files land directly in the destination, without the "dir" level that a folder restore
    // adds.
    EXPECT_TRUE(ReadFileBytes(out + L"\\a.txt") == files_[1].bytes);
    EXPECT_TRUE(ReadFileBytes(out + L"\\b.bin") == files_[2].bytes);
    EXPECT_EQ(GetFileAttributesW((out + L"\\empty").c_str()), INVALID_FILE_ATTRIBUTES) << "an unchosen file came";
}

TEST_F(ExplorerPageTest, RestoresTheDrive)
{
    BackUp();
    ShowPage();
    const int volume = RowOf(kTreeDrive);
    ASSERT_GE(volume, 0);
    ClickTreeText(Tree(), volume);
    ASSERT_EQ(RestoreCaption(), L"Restore Drive");
    const std::wstring out = Folder(L"drive-" + name_);
    Destination(out);
    Restore();
    // A drive restore keeps the paths below the backed-up root, so "dir" appears directly under
    // the destination.
    ExpectRestored(out + L"\\dir");
    // The same loaded backup's next restore is a folder restore again, not a second drive restore.
    ChooseFolder();
    const std::wstring again = Folder(L"again-" + name_);
    Destination(again);
    Restore();
    ExpectRestored(again + L"\\dir");
}

// Three backups that can't be read (the newest is said to be unloadable): the stack of cards is
// painted all the same, a frame and a blue orb of the local repository per card.
TEST_F(ExplorerPageTest, CardsOfBackupsThatCannotBeLoaded)
{
    // The names are well formed and in date order, but the content is no inventory. The page can
    // therefore count three cards from the names while loading the newest fails.
    for (const wchar_t* name : {L"ALICE-2026-01-01-10-00-00.(I).0A.OBFV.zip", L"ALICE-2026-01-02-10-00-00.(I).0B.OBFV.zip",
                                L"ALICE-2026-01-03-10-00-00.(I).0C.OBFV.zip"})
        ASSERT_TRUE(WriteFileBytes(history_ + name, "not an inventory"));
    ShowPage();
    EXPECT_EQ(Explorer().count, 3);
    // The position counts from 1, oldest to newest, so 3 of 3 is the newest; 0 is kept for no
    // backups at all.
    EXPECT_EQ(Explorer().current, 3);
    EXPECT_TRUE(shell_.Said(L"The backup could not be loaded."));
    EXPECT_TRUE(RestoreDisabled());
    // The page's own picture, before its children draw theirs into the shared context.
    RedrawWindow(page_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT client = {};
    GetClientRect(page_, &client);
    const RECT area = {client.left + 40, client.top + 70, client.right - 20, client.bottom - 20};
    // Pixels are read as 0xRRGGBB. Blue means a strong low byte and a weak red one. The frame test
    // needs a dark red part and has to exclude 0x1E001E by name, since the see-through colour's
    // red of 0x1E would pass too.
    const auto blue = [](uint32_t rgb) { return (rgb & 0xFF) > 0xA0 && ((rgb >> 16) & 0xFF) < 0x90; };
    const auto frame = [](uint32_t rgb) { return rgb != 0x1E001E && ((rgb >> 16) & 0xFF) < 0x60; };
    struct Card {
        int depth;
        int size;
    };
    for (const Card card : {Card{0, 14}, Card{1, 12}, Card{2, 10}}) {
        // Each card behind the front one lies 40 pixels further right and a little higher. The
        // tops are area.top + 6 at depth 0, - 15 + 6 = - 9 at depth 1 and - 28 + 6 = - 22 at depth
        // 2.
        const int left = area.left + 40 * card.depth;
        const int top = card.depth == 0 ? area.top + 6 : area.top - (16 - card.depth) * card.depth + 6;
        // The frame's left edge below the orb, and the orb's centre.
        EXPECT_TRUE(frame(canvas_.Pixel(left + 2, top + 28))) << "depth " << card.depth;
        // A margin of a quarter of the size plus half the orb, in whole numbers: size 14 gives 3 +
        // 7 = 10, size 12 gives 3 + 6 = 9, size 10 gives 2 + 5 = 7.
        const int centre = card.size / 4 + card.size / 2;
        EXPECT_TRUE(blue(canvas_.Pixel(left + centre, top + centre)))
            << "depth " << card.depth << std::hex << " " << canvas_.Pixel(left + centre, top + centre);
    }
    // Inside the front card nothing is painted: the page's see-through colour.
    EXPECT_EQ(canvas_.Pixel(area.left + 100, area.top + 100), 0x1E001Eu);
    // Back steps to an older backup; at the oldest it stays.
    Command(IDC_EXPLORER_BACK, CN_ACTIVATE);
    // From 3 the presses lead to 2 and 1, and the third has no effect. One step forward then gives
    // 2, which shows that the extra press was not counted.
    Command(IDC_EXPLORER_BACK, CN_ACTIVATE);
    Command(IDC_EXPLORER_BACK, CN_ACTIVATE);
    EXPECT_EQ(Explorer().current, 1);
    Command(IDC_EXPLORER_FORWARD, CN_ACTIVATE);
    EXPECT_EQ(Explorer().current, 2);
}

struct RefusalCase {
    const char* name;
    const wchar_t* destination;
    const wchar_t* said;
};

// Adds a parameter to the page's fixture, so each refused destination gets the full SetUp and
// TearDown.
class ExplorerRefusalTest : public ExplorerPageTest, public ::testing::WithParamInterface<RefusalCase> {};

// A destination that names no drive or share is refused before anything starts.
TEST_P(ExplorerRefusalTest, StartsNothing)
{
    BackUp();
    ShowPage();
    ChooseFolder();
    Destination(GetParam().destination);
    // Forgetting comes after the choice and the destination, so the refusal must stem from the
    // Restore press.
    shell_.Forget();
    Command(IDC_EXPLORER_RESTORE);
    EXPECT_TRUE(shell_.Said(GetParam().said));
    EXPECT_FALSE(JobLaunchActive());
}

INSTANTIATE_TEST_SUITE_P(Destinations, ExplorerRefusalTest,
                         ::testing::Values(RefusalCase{"Empty", L"", L"Choose a restore destination first."},
                                           RefusalCase{"Relative", L"restore\\here", L"Choose a restore destination first."}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(ExplorerPageTest, APhraseMismatchAsksNothingToStart)
{
    BackUp();
    ShowPage();
    ChooseFolder();
    const std::wstring out = Folder(L"phrase-" + name_);
    Destination(out);
    // Set after ShowPage, because the inventory is loaded then. The two digests differ, which
    // stands for a backup made under another phrase than the user's.
    Explorer().inventory->phraseDigest = "0123456789ABCDEF0123456789ABCDEF";
    g_User.phraseMd5Hex = "FEDCBA9876543210FEDCBA9876543210";
    Command(IDC_EXPLORER_RESTORE);
    const std::vector<std::wstring> calls = DialogCalls();
    // Exactly one dialog may appear, the explanation; a question about starting would be a second
    // call. The rfind with position 0 tests for a prefix, so the rest of the message is free to
    // change.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind(L"ShowChooseMessage: This Backup Inventory was created with Private Key Encryption.", 0),
              0u);
    EXPECT_FALSE(JobLaunchActive());
    EXPECT_EQ(GetFileAttributesW((out + L"\\dir").c_str()), INVALID_FILE_ATTRIBUTES);
}

} // namespace
