/*
 * Runs backup scans and checks what they leave in an inventory: the lists of new, changed and
 * deleted files and folders, the state of the tree's nodes, the byte counts and the failure flag.
 * One group calls DoScan on real scratch folders; its first scan records a folder, and a later
 * scan in the same inventory is compared with the tree the earlier one left. The other group needs
 * no disk: it writes records into a stream by hand and passes it to ScanWork, to reach failed
 * listings, failed jobs and very deep nesting. The process-wide values that the fixtures replace
 * are put back in TearDown, so the tests don't affect one another. A last test checks the bytes of
 * the excluded-paths log.
 */
#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XStreambuffer.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "Util/Backup/BackupSummary.h"
#include "Util/Scan/ScanCompare.h"
#include "Util/Scan/ScanReplay.h"
#include "Util/Scan/ScanWalk.h"
#include "tests/Util/Scan/ScanFaults.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void Touch(const std::wstring& path, const std::string& bytes = "x")
{
    // A failed ASSERT returns from this helper only: the test is marked as failed, but its caller
    // goes on.
    ASSERT_TRUE(WriteFileBytes(path, bytes));
}

// Keeps the list's order, so a comparison with the result checks the order too, unless the test
// sorts it first.
template <typename Node>
std::vector<std::wstring> Names(const std::vector<Node*>& nodes)
{
    std::vector<std::wstring> names;
    for (const Node* node : nodes)
        names.push_back(XWString(node->name));
    return names;
}

// Runs whole scans of real folders as a backup would: g_Inventory points at the test's
// inventory for the time of the scan.
class BackupScanTest : public ::testing::Test {
protected:
    // Some tests call TearDown and SetUp again to give each case a new inventory. TearDown has to
    // come first: otherwise saved_ would take the address of the inventory that is destroyed here.
    void SetUp() override
    {
        inv_ = std::make_unique<XInventory>();
        inv_->backupRunning = 1;
        saved_ = g_Inventory.exchange(inv_.get());
    }
    void TearDown() override { g_Inventory = saved_; }

    XDrive* AddVolume(const std::wstring& name, const std::wstring& folder)
    {
        XDrive* drive = inv_->FindOrAddVolume(name, folder);
        // A drive is already linked when it has a previous one or is the list's first, which is
        // the one linked drive without a previous. Without the second test, adding the first
        // volume again would link it behind the last.
        if (drive != nullptr && drive->previous == nullptr && inv_->firstVolume != drive) {
            // With X: then Y: on an empty list, X: becomes both first and last; Y: then gets X: as
            // its previous, X:'s next becomes Y:, and Y: is the new last.
            drive->previous = inv_->lastVolume;
            (inv_->lastVolume ? inv_->lastVolume->next : inv_->firstVolume) = drive;
            inv_->lastVolume = drive;
        }
        // Added on each call, even for a drive that was there before, so a second call with the
        // same name lists the volume twice for the run.
        inv_->runVolumes.push_back(name);
        return drive;
    }
    // A run's lists start empty.
    void ClearLists()
    {
        // Only the lists of pointers are emptied. The nodes stay in the tree, which is what the
        // next scan compares the disk with.
        inv_->newFiles.clear();
        inv_->changedFiles.clear();
        inv_->deletedFiles.clear();
        inv_->newDirs.clear();
        inv_->changedDirs.clear();
        inv_->deletedDirs.clear();
    }
    void Rescan()
    {
        ClearLists();
        DoScan();
        // Stops Rescan but not the test that called it, whose own checks still run after a failed
        // scan.
        ASSERT_EQ(inv_->statistics.failed.load(), 0);
    }
    // A scan that may fail; the log's messages come back joined.
    std::string ScanLogged()
    {
        ClearLists();
        // The capture must exist before DoScan starts, or the scan's messages would not be in it.
        LogCapture log(MakeScratchDir(L"log") + L"\\job.log");
        DoScan();
        std::string text;
        for (const std::string& line : log.Messages())
            text += line + "\n";
        return text;
    }
    bool NothingListed() const
    {
        return inv_->newFiles.empty() && inv_->changedFiles.empty() && inv_->deletedFiles.empty() &&
               inv_->newDirs.empty() && inv_->changedDirs.empty() && inv_->deletedDirs.empty();
    }
    // Checks everything below the folder but not the state of the folder itself, so a call on a
    // volume's root says nothing about the root node.
    static void ExpectAllSame(const XDir* dir)
    {
        for (const XFile* file = dir->firstFile; file != nullptr; file = file->next)
            EXPECT_EQ(file->state, NodeSame) << XWString(file->name).c_str();
        for (const XDir* child = dir->firstDir; child != nullptr; child = child->next) {
            EXPECT_EQ(child->state, NodeSame);
            ExpectAllSame(child);
        }
    }

    // Replaced by each SetUp, so a test that starts over must fetch its drive again from the new
    // inventory.
    std::unique_ptr<XInventory> inv_;
    XInventory* saved_ = nullptr;
};

// Root: d.txt, m.txt, r.txt, t.txt, gone\ (x.txt, inner\y.txt), keep\ (k.txt).
std::wstring MakeFixture(const std::wstring& name)
{
    const std::wstring base = MakeScratchDir(name);
    for (const wchar_t* file : {L"d.txt", L"m.txt", L"r.txt", L"t.txt"})
        WriteFileBytes(base + L"\\" + file, "data");
    // CreateDirectoryW makes only the last folder of a path, so "gone" has to exist before
    // "gone\inner", and each folder before the files in it.
    CreateDirectoryW((base + L"\\gone").c_str(), nullptr);
    CreateDirectoryW((base + L"\\gone\\inner").c_str(), nullptr);
    CreateDirectoryW((base + L"\\keep").c_str(), nullptr);
    WriteFileBytes(base + L"\\gone\\x.txt", "x");
    WriteFileBytes(base + L"\\gone\\inner\\y.txt", "y");
    WriteFileBytes(base + L"\\keep\\k.txt", "k");
    return base;
}

TEST_F(BackupScanTest, UnchangedRescanFindsEverythingSameWithEmptyLists)
{
    const std::wstring base = MakeFixture(L"same");
    XDrive* drive = AddVolume(L"X:\\", base);
    ASSERT_NE(drive, nullptr);
    // The inventory is still empty of files here, so this scan finds everything new; the second
    // one has this scan's tree to compare with.
    Rescan();
    // Four files in the root plus x.txt, y.txt and k.txt.
    EXPECT_EQ(inv_->newFiles.size(), 7u);
    // A folder is listed before the folders inside it, and those before its next sibling: "inner"
    // comes between "gone" and "keep".
    EXPECT_EQ(Names(inv_->newDirs), (std::vector<std::wstring>{L"gone", L"inner", L"keep"}));
    Rescan();
    EXPECT_TRUE(inv_->newFiles.empty());
    EXPECT_TRUE(inv_->changedFiles.empty());
    EXPECT_TRUE(inv_->deletedFiles.empty());
    EXPECT_TRUE(inv_->newDirs.empty());
    EXPECT_TRUE(inv_->changedDirs.empty());
    EXPECT_TRUE(inv_->deletedDirs.empty());
    ExpectAllSame(drive->root);
}

TEST_F(BackupScanTest, ChangesSinceTheLastScanGiveExactLists)
{
    const std::wstring base = MakeFixture(L"changes");
    XDrive* drive = AddVolume(L"X:\\", base);
    Rescan();

    // touch: last-write time only
    HANDLE file = CreateFileW((base + L"\\t.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME later = {0x12345678, 0x01D00000};
    // SetFileTime leaves a time alone when its pointer is null. The content stays the same 4
    // bytes, so the last-write time alone must be enough to list t.txt as changed.
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &later));
    CloseHandle(file);
    // Grows the file from 4 to 13 bytes, so its size differs as well.
    Touch(base + L"\\m.txt", "modified data");
    Touch(base + L"\\n.txt", "new");
    ASSERT_TRUE(DeleteFileW((base + L"\\d.txt").c_str()));
    // The scan doesn't pair up the two names of a rename: r.txt is expected as deleted and r2.txt
    // as new.
    ASSERT_TRUE(MoveFileW((base + L"\\r.txt").c_str(), (base + L"\\r2.txt").c_str()));
    RemoveTree(base + L"\\gone");

    Rescan();
    EXPECT_EQ(Names(inv_->changedFiles), (std::vector<std::wstring>{L"m.txt", L"t.txt"}));
    EXPECT_EQ(Names(inv_->newFiles), (std::vector<std::wstring>{L"n.txt", L"r2.txt"}));
    EXPECT_EQ(Names(inv_->deletedFiles), (std::vector<std::wstring>{L"d.txt", L"r.txt"}));
    // A folder that vanished is listed once, at its top: "inner" is missing here, and x.txt and
    // y.txt are missing from the deleted files. A restore scan differs and lists what lies below
    // as well.
    EXPECT_EQ(Names(inv_->deletedDirs), (std::vector<std::wstring>{L"gone"}));
    EXPECT_TRUE(inv_->newDirs.empty());
    // The tree now holds exactly what is there.
    std::vector<std::wstring> files;
    for (XFile* f = drive->root->firstFile; f != nullptr; f = f->next)
        files.push_back(XWString(f->name));
    // Sorted because only the set of remaining files matters here, not the order in which the tree
    // links them.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::wstring>{L"m.txt", L"n.txt", L"r2.txt", L"t.txt"}));
    ASSERT_NE(drive->root->firstDir, nullptr);
    EXPECT_EQ(XWString(drive->root->firstDir->name), L"keep");
    EXPECT_EQ(drive->root->firstDir->next, nullptr);

    // And a scan after that finds nothing more.
    Rescan();
    // Holds only if the scan before took over the new times and sizes and unlinked the vanished
    // nodes; otherwise the same differences would turn up again.
    EXPECT_TRUE(inv_->newFiles.empty() && inv_->changedFiles.empty() && inv_->deletedFiles.empty() &&
                inv_->deletedDirs.empty());
}

// The backup's size is the bytes of the files it keeps, each counted once, whatever the volume
// holds besides; the files an exclusion leaves out are counted apart, and the summary gives the
// same figure.
TEST_F(BackupScanTest, TheBackupsSizeIsTheBytesItKeeps)
{
    const uint64_t MiB = 1 << 20;
    const std::wstring base = MakeScratchDir(L"sizes");
    CreateDirectoryW((base + L"\\sub").c_str(), nullptr);
    // The sizes are 1, 2, 4 and 8 MiB, so a sum tells which files went into it: 15 is all four, 5
    // is a.txt and c.txt (1 + 4), and 3 is a.txt and b.bin (1 + 2).
    Touch(base + L"\\a.txt", std::string(1 * MiB, 'a'));
    Touch(base + L"\\b.bin", std::string(2 * MiB, 'b'));
    Touch(base + L"\\sub\\c.txt", std::string(4 * MiB, 'c'));
    Touch(base + L"\\sub\\d.bin", std::string(8 * MiB, 'd'));
    const struct {
        const char* what;
        const wchar_t* directoryPattern; // null: no rule of the user's
        const wchar_t* filePattern;
        // In each row the two add up to the 15 MiB on disk: a file counts as kept or as excluded,
        // never as both.
        uint64_t kept, excluded;
        // The summary's MB is 2^20 bytes, so 5 * MiB reads as 5 MB.
        const wchar_t* size;
    } cases[] = {
        {"no exclusion", nullptr, nullptr, 15 * MiB, 0, L"Your Backup of 15 MB "},
        {"a pattern exclusion", L"X:\\*", L"*.bin", 5 * MiB, 10 * MiB, L"Your Backup of 5 MB "},
        {"a whole-folder exclusion", L"X:\\sub\\*", L"*", 3 * MiB, 12 * MiB, L"Your Backup of 3 MB "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new inventory for each case: with the old one, the scan would compare with the tree
        // and the rules of the case before.
        TearDown();
        SetUp();
        XExclusion& rules = inv_->exclusions;
        // A new inventory may already hold rules. The case's own rule goes into the first index
        // after them, so the built-in ones stay in force.
        const int32_t builtIn = rules.count;
        if (c.directoryPattern != nullptr) {
            // One rule is spread over several arrays that share an index, so each of them is set
            // for this index before the count takes the rule in.
            rules.directoryPatterns[builtIn] = c.directoryPattern;
            rules.filePatterns[builtIn] = c.filePattern;
            rules.keptFiles[builtIn].clear();
            rules.hidden[builtIn] = 0;
            rules.count = builtIn + 1;
        }
        AddVolume(L"X:\\", base);
        // The rule has to be in place by now, since the scan decides what it leaves out while it
        // runs.
        Rescan();
        const XRunStats& statistics = inv_->statistics;
        EXPECT_EQ(statistics.scannedBytes, c.kept);
        EXPECT_EQ(statistics.excludedBytes, c.excluded);
        EXPECT_EQ(BackupSize(statistics), c.kept);
        const std::wstring summary = SummarizeBackup(*inv_, 0, {}).text;
        EXPECT_NE(summary.find(c.size), std::wstring::npos) << std::string(summary.begin(), summary.end());
    }
}

TEST_F(BackupScanTest, TwoVolumesInOneRunAreBothReplayed)
{
    const std::wstring first = MakeScratchDir(L"vol1");
    const std::wstring second = MakeScratchDir(L"vol2");
    Touch(first + L"\\one.txt");
    Touch(second + L"\\two.txt");
    CreateDirectoryW((second + L"\\sub").c_str(), nullptr);
    Touch(second + L"\\sub\\three.txt");
    XDrive* x = AddVolume(L"X:\\", first);
    XDrive* y = AddVolume(L"Y:\\", second);
    Rescan();
    // three.txt comes before two.txt because the contents of "sub" are listed when the walk
    // reaches that folder, ahead of the root's two.txt.
    EXPECT_EQ(Names(inv_->newFiles), (std::vector<std::wstring>{L"one.txt", L"three.txt", L"two.txt"}));
    // The lists mix the volumes, so the trees are checked too: each file must hang below the root
    // of its own volume.
    ASSERT_NE(x->root->firstFile, nullptr);
    EXPECT_EQ(XWString(x->root->firstFile->name), L"one.txt");
    ASSERT_NE(y->root->firstFile, nullptr);
    EXPECT_EQ(XWString(y->root->firstFile->name), L"two.txt");
    Rescan();
    EXPECT_TRUE(inv_->newFiles.empty() && inv_->deletedFiles.empty() && inv_->changedFiles.empty());
}

TEST_F(BackupScanTest, SymlinkedDirectoryIsListedNotEnteredAndScansEnd)
{
    const std::wstring base = CurrentDirectory() + L"\\links";
    // The link is made outside this test, so the test is skipped, not failed, when the link isn't
    // there.
    if (GetFileAttributesW((base + L"\\link").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "the link fixture (ScanLinkFixture) has not run";
    XDrive* drive = AddVolume(L"X:\\", base);
    Rescan();
    // f.txt is listed just once, and nothing is reported from below the link.
    EXPECT_EQ(Names(inv_->newFiles), (std::vector<std::wstring>{L"f.txt"}));
    // The link's reparse data can't be read here: it is kept with an empty reparse text.
    EXPECT_EQ(Names(inv_->newDirs), (std::vector<std::wstring>{L"link:", L"real"}));
    // The node is called "link:" while the disk says "link". The rescan stays empty only if the
    // two are still matched; otherwise the link would be deleted and new in every scan.
    Rescan();
    EXPECT_TRUE(inv_->newDirs.empty() && inv_->deletedDirs.empty() && inv_->newFiles.empty());
    ExpectAllSame(drive->root);
}

// Every folder ("\" at the end) and file below `dir` with its scan state, in tree order.
void Tree(const XDir* dir, const std::wstring& prefix, std::vector<std::wstring>& out)
{
    // At each level the files come before the folders, whatever order the walk met them in. A line
    // is the path, a space and the state as a number, such as "n.txt 1" for a new file.
    for (const XFile* file = dir->firstFile; file != nullptr; file = file->next)
        out.push_back(prefix + XWString(file->name) + L" " + std::to_wstring(file->state));
    for (const XDir* child = dir->firstDir; child != nullptr; child = child->next) {
        const std::wstring path = prefix + XWString(child->name) + L"\\";
        out.push_back(path + L" " + std::to_wstring(child->state));
        Tree(child, path, out);
    }
}

// Starts with an empty prefix, so paths are relative to the folder passed in, which has no line of
// its own.
std::vector<std::wstring> Tree(const XDir* dir)
{
    std::vector<std::wstring> out;
    Tree(dir, L"", out);
    return out;
}

// A backup whose volume root can't be listed compared nothing: it must fail rather than record the
// volume as unchanged (after an earlier backup) or as empty (the first backup).
TEST_F(BackupScanTest, UnlistableVolumeRootFailsTheRun)
{
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "after an earlier backup" : "first backup");
        TearDown();
        SetUp();
        const std::wstring base = MakeFixture(L"locked-root");
        XDrive* drive = AddVolume(L"X:\\", base);
        if (earlier)
            Rescan();
        // After an earlier backup this holds 10 lines: the fixture's 7 files and 3 folders.
        const std::vector<std::wstring> before = Tree(drive->root);
        std::string log;
        {
            // Lives only for this block, so the normal listing is back before the checks. The
            // folder is given without a trailing backslash because the override compares it with
            // the pattern minus its "\*".
            UnlistableFolders locked({base});
            log = ScanLogged();
        }
        EXPECT_EQ(inv_->statistics.failed.load(), 1);
        EXPECT_EQ(inv_->statistics.result.load(), JOB_READ_ERROR);
        EXPECT_NE(log.find(" Error on ScanWork: X: could not be listed"), std::string::npos) << log;
        EXPECT_TRUE(NothingListed());
        // Compares the number of nodes only; their states may differ from before.
        EXPECT_EQ(Tree(drive->root).size(), before.size());
    }
}

// A folder below the root that can't be listed keeps what the previous backup recorded of it, the
// rest of the volume is compared as usual, and the run carries a warning.
TEST_F(BackupScanTest, UnlistableFolderKeepsItsPreviousContentsAndWarns)
{
    const std::wstring base = MakeFixture(L"locked-folder");
    XDrive* drive = AddVolume(L"X:\\", base);
    Rescan();
    // After the first scan the nodes count as new. This one turns them into unchanged, which is
    // the state the final comparison expects of them.
    Rescan(); // everything unchanged now
    const std::vector<std::wstring> before = Tree(drive->root);
    // Changes inside the locked folder can't be seen; the one beside it must be. The folder's own
    // times are put back, so that only what is inside it differs.
    const std::wstring gone = base + L"\\gone";
    // Read before anything inside the folder changes, since adding and removing entries moves the
    // folder's own times.
    WIN32_FILE_ATTRIBUTE_DATA times = {};
    ASSERT_TRUE(GetFileAttributesExW(gone.c_str(), GetFileExInfoStandard, &times));
    RemoveTree(gone + L"\\inner");
    Touch(gone + L"\\later.txt");
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE folder = CreateFileW(gone.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    // Has to follow the last change inside the folder, or that change would move the times again.
    EXPECT_TRUE(SetFileTime(folder, &times.ftCreationTime, &times.ftLastAccessTime, &times.ftLastWriteTime));
    CloseHandle(folder);
    Touch(base + L"\\n.txt");
    // The earlier scans may have left warnings in the count, so the test looks at the increase and
    // not at the total.
    const int32_t warnings = inv_->statistics.warnings;
    std::string log;
    {
        UnlistableFolders locked({gone});
        log = ScanLogged();
    }
    EXPECT_EQ(inv_->statistics.failed.load(), 0);
    EXPECT_EQ(inv_->statistics.warnings - warnings, 1);
    // The message names the folder by its volume, X:\gone, and not by the scratch path that was
    // really listed.
    EXPECT_NE(log.find("X:\\gone could not be listed; its previous contents are kept"), std::string::npos) << log;
    EXPECT_EQ(Names(inv_->newFiles), (std::vector<std::wstring>{L"n.txt"}));
    EXPECT_TRUE(inv_->deletedFiles.empty());
    EXPECT_TRUE(inv_->deletedDirs.empty());
    // The tree is the earlier one, all unchanged, plus the new file.
    std::vector<std::wstring> expected = before;
    // The root's files d, m, r and t fill indexes 0 to 3 and its folders follow. The new file is
    // linked behind the old ones, so it belongs at index 4 although its name sorts before r.txt.
    // The 1 is the state of a new file.
    expected.insert(expected.begin() + 4, L"n.txt 1");
    EXPECT_EQ(Tree(drive->root), expected);
}

// The local repositories of the user record, wherever they lie on a backed-up volume: the walk
// never enters one, so neither its chunks nor its folders come into the backup, while a folder of
// the same name that is no repository of the record is backed up like any other.
struct RepositoryCase {
    const char* entry;                 // the user record's repository entry
    const wchar_t* repositoryParent;   // below the volume root, where "VUVOZAVI" is made
    bool skipped;
};

// Runs once for each RepositoryCase. The user record is shared by the whole process, so its
// repositories are copied before the test and put back after it.
class RepositoryFolderScanTest : public BackupScanTest, public ::testing::WithParamInterface<RepositoryCase> {
protected:
    void SetUp() override
    {
        BackupScanTest::SetUp();
        savedRepositories_ = g_User.repositories;
    }
    void TearDown() override
    {
        g_User.repositories = savedRepositories_;
        BackupScanTest::TearDown();
    }
    std::vector<std::string> savedRepositories_;
};

TEST_P(RepositoryFolderScanTest, RepositoryOfTheUserRecordIsNeverWalked)
{
    const RepositoryCase& c = GetParam();
    const std::wstring base = MakeScratchDir(L"repository-walk");
    CreateDirectoryW((base + L"\\Backups").c_str(), nullptr);
    Touch(base + L"\\Backups\\kept.txt");
    // Gives base\Backups\VUVOZAVI for the parent "Backups" and base\VUVOZAVI for an empty one; the
    // check avoids a doubled backslash in the second case.
    std::wstring repository = base;
    if (*c.repositoryParent != L'\0')
        repository += std::wstring(L"\\") + c.repositoryParent;
    repository += L"\\VUVOZAVI";
    // The empty first item makes the repository folder itself; the others follow with each parent
    // before its child.
    for (const wchar_t* folder : {L"", L"\\DATA", L"\\DATA\\0", L"\\DATA\\0\\1", L"\\DATA\\0\\1\\2"})
        CreateDirectoryW((repository + folder).c_str(), nullptr);
    Touch(repository + L"\\RepKey.cfg");
    Touch(repository + L"\\DATA\\0\\1\\2\\012DEADBEEF0123456789ABCDEF0123.zip");
    // The first entry is a host name and not a local path. The walk has to pass over it and still
    // honour the entry after it.
    g_User.repositories = {"backup.example.com", c.entry};
    // The entries speak of S: while the files lie in a scratch folder, so a repository can be
    // recognised only by its path on the volume, not by the path being listed.
    AddVolume(L"S:\\", base);
    Rescan();
    std::vector<std::wstring> newDirs = Names(inv_->newDirs);
    std::vector<std::wstring> newFiles = Names(inv_->newFiles);
    std::sort(newDirs.begin(), newDirs.end());
    std::sort(newFiles.begin(), newFiles.end());
    if (c.skipped) {
        // Only the repository is left out: the folder that holds it and the file beside it are
        // still backed up.
        EXPECT_EQ(newDirs, (std::vector<std::wstring>{L"Backups"}));
        EXPECT_EQ(newFiles, (std::vector<std::wstring>{L"kept.txt"}));
    } else {
        EXPECT_EQ(newDirs, (std::vector<std::wstring>{L"0", L"1", L"2", L"Backups", L"DATA", L"VUVOZAVI"}));
        EXPECT_EQ(newFiles, (std::vector<std::wstring>{L"012DEADBEEF0123456789ABCDEF0123.zip", L"RepKey.cfg",
                                                       L"kept.txt"}));
    }
}

// The entry is tried with its closing backslash, in lower case without one, and as the volume's
// root. The last case names the same folder on T:, so the one on S: is an ordinary folder and all
// of it is backed up.
INSTANTIATE_TEST_SUITE_P(
    Entries, RepositoryFolderScanTest,
    ::testing::Values(RepositoryCase{"S:\\Backups\\", L"Backups", true},
                      RepositoryCase{"s:\\backups", L"Backups", true},
                      RepositoryCase{"S:\\", L"", true},
                      RepositoryCase{"T:\\Backups\\", L"Backups", false}));

// Records written by hand, for what the test platform can't make happen on disk.
class SyntheticStream {
public:
    // With a flag given, a reader waiting on the stream can notice that the job has failed; the
    // default null leaves the stream without one.
    explicit SyntheticStream(const std::atomic<uint8_t>* failed = nullptr) : stream(kScanRecordSize, failed) {}
    void Root(const std::wstring& name)
    {
        stream.PostRootName(name);
        // A volume begins with its name and then a record for the root folder itself. The volume
        // is found by the posted name, and the name in this record never shows up among the new
        // folders.
        Put(L"ignored", FILE_ATTRIBUTE_DIRECTORY);
    }
    // A plain folder's record opens a level: the records after it are its contents until a WriteUp
    // closes it. A link's record opens none, so it gets no WriteUp.
    void Put(const wchar_t* name, DWORD attributes)
    {
        WIN32_FIND_DATAW record = {};
        record.dwFileAttributes = attributes;
        // wcsncpy adds no terminator when it cuts a long name. Copying at most MAX_PATH - 1
        // characters leaves the last one at the zero it was initialised with.
        wcsncpy(record.cFileName, name, MAX_PATH - 1);
        uint8_t* slot = stream.WriteInPlace();
        ASSERT_NE(slot, nullptr);
        std::memcpy(slot, &record, sizeof(record));
        // Commit comes after the copy, as it hands the slot over to the reader. The slot must be
        // large enough for a whole WIN32_FIND_DATAW.
        stream.Commit();
    }
    XStreambuffer stream;
};

// Takes the place of g_ReparseQuery and refuses every link, so a replay has to manage without the
// link's target.
bool FailingReparseQuery(const std::wstring&, std::vector<uint8_t>& data, DWORD& error)
{
    data.clear();
    error = ERROR_NOT_A_REPARSE_POINT;
    return false;
}

// Builds by hand the tree an earlier backup would have left: "locked" with old.txt and "inner" in
// it, and beside it a link whose reparse text was recorded.
class SyntheticReplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inv_.backupRunning = 1;
        // ScanWork is fed from the stream and no walk runs, so the scan path is never listed.
        drive_ = inv_.FindOrAddVolume(L"X:\\", L"unused");
        inv_.firstVolume = inv_.lastVolume = drive_;
        locked_ = inv_.NewDir(drive_->root, L"locked");
        locked_->attributes = FILE_ATTRIBUTE_DIRECTORY;
        // NewDir and NewFile create a node with its parent; the Append call is what puts it in the
        // parent's list, where a replay can find it.
        AppendDir(drive_->root, locked_);
        old_ = inv_.NewFile(locked_, L"old.txt");
        AppendFile(locked_, old_);
        inner_ = inv_.NewDir(locked_, L"inner");
        AppendDir(locked_, inner_);
        // The link's name, a colon and then the reparse text from the earlier backup.
        link_ = inv_.NewDir(drive_->root, L"link:?|kept|");
        // FILE_ATTRIBUTE_REPARSE_POINT (0x400) together with FILE_ATTRIBUTE_DIRECTORY (0x10), the
        // same value the replayed records carry.
        link_->attributes = 0x410;
        AppendDir(drive_->root, link_);
        savedQuery_ = g_ReparseQuery;
        g_ReparseQuery = FailingReparseQuery;
    }
    void TearDown() override { g_ReparseQuery = savedQuery_; }

    XInventory inv_;
    XDrive* drive_ = nullptr;
    XDir* locked_ = nullptr;
    XDir* inner_ = nullptr;
    XDir* link_ = nullptr;
    XFile* old_ = nullptr;
    ReparseQueryFunction savedQuery_ = nullptr;
};

TEST_F(SyntheticReplayTest, UnlistableDirectoryKeepsItsSubtreeAndUnreadableJunctionIsKept)
{
    SyntheticStream s;
    s.Root(L"X:\\");
    s.Put(L"link", 0x410);
    s.Put(L"newlink", 0x410);
    s.Put(L"locked", FILE_ATTRIBUTE_DIRECTORY);
    s.stream.WriteUp(false); // "locked" could not be listed
    // Closes the root, after the line above closed "locked".
    s.stream.WriteUp();
    s.stream.SetEndOfStream();
    // Writing and replaying share one thread, so everything up to the end of the stream has to be
    // written before this call.
    ASSERT_TRUE(ScanWork(inv_, s.stream));
    EXPECT_TRUE(inv_.deletedDirs.empty());
    EXPECT_TRUE(inv_.deletedFiles.empty());
    // No record came for old.txt or "inner". They still count as unchanged, because the failed
    // listing says nothing about what the folder holds.
    EXPECT_EQ(old_->state, NodeSame);
    EXPECT_EQ(inner_->state, NodeSame);
    EXPECT_EQ(locked_->firstFile, old_);
    EXPECT_EQ(link_->state, NodeSame);
    // The query failed, so the recorded text must survive; an empty one in its place would lose
    // the link's target.
    EXPECT_EQ(XWString(link_->name), L"link:?|kept|");
    // This link has no earlier record to fall back on, so its name ends at the colon with no
    // reparse text.
    EXPECT_EQ(Names(inv_.newDirs), (std::vector<std::wstring>{L"newlink:"}));
    EXPECT_EQ(inv_.statistics.failed.load(), 0);
}

TEST_F(SyntheticReplayTest, ReplayEndsWhenTheJobFailsInsteadOfWaiting)
{
    // The stream gets the inventory's own failed flag, the same one the test sets below.
    SyntheticStream s(&inv_.statistics.failed);
    s.Root(L"X:\\");
    s.Put(L"locked", FILE_ATTRIBUTE_DIRECTORY);
    // No end records and no end of stream: a replay that ignored the flag would wait forever.
    inv_.statistics.failed = 1;
    EXPECT_FALSE(ScanWork(inv_, s.stream));
}

TEST_F(SyntheticReplayTest, StreamEndingInsideAVolumeIsAFailureNotASuccess)
{
    SyntheticStream s;
    s.Root(L"X:\\");
    s.Put(L"locked", FILE_ATTRIBUTE_DIRECTORY);
    // Both "locked" and the root are still open here. The end of the stream alone must not pass
    // for their missing end marks.
    s.stream.SetEndOfStream();
    EXPECT_FALSE(ScanWork(inv_, s.stream));
    // Nothing was collected as deleted from a directory whose end never came.
    EXPECT_TRUE(inv_.deletedFiles.empty());
}

TEST_F(SyntheticReplayTest, DeepNestingGrowsTheSuggestionSlots)
{
    SyntheticStream s;
    s.Root(L"X:\\");
    const int levels = 400; // more than a fixed table of 300 slots would hold
    // Each record lands inside the folder before it, giving a chain 400 deep in which every folder
    // is called "d".
    for (int i = 0; i < levels; ++i)
        s.Put(L"d", FILE_ATTRIBUTE_DIRECTORY);
    // One more than the number of folders: 400 marks close the chain and the last closes the root.
    for (int i = 0; i <= levels; ++i)
        s.stream.WriteUp();
    s.stream.SetEndOfStream();
    ASSERT_TRUE(ScanWork(inv_, s.stream));
    EXPECT_EQ(inv_.newDirs.size(), static_cast<size_t>(levels));
}

TEST(ExcludedListTest, EveryLineEndsInExactlyCrLf)
{
    const std::wstring folder = MakeScratchDir(L"exc");
    XInventory inventory;
    inventory.runName = L"run";
    inventory.excludedPaths = {L"C:\\a\\one.tmp", L"C:\\b\\two.tmp"};
    ASSERT_TRUE(WriteExcludedList(inventory, folder));
    // The file is compared byte for byte, so a line break translated twice (\r\r\n) or a last line
    // without its ending would show. The name is the run's name followed by "-EXC.log".
    EXPECT_EQ(ReadFileBytes(folder + L"\\run-EXC.log"), "C:\\a\\one.tmp\r\nC:\\b\\two.tmp\r\n");
}

} // namespace
