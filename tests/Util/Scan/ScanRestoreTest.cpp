#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XTreeLookup.h"
#include "Util/Scan/ScanCompare.h"
#include "Util/Scan/ScanWalk.h"
#include "tests/Util/Scan/ScanFaults.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <memory>
#include <string>
#include <vector>

// Whole scans in restore mode: a tree is backed up into an inventory, a copy of it (changed) is the
// restore destination, and the scan must tell exactly what differs without reshaping the backup.

namespace {

// Two fixed times: everything is stamped with the first, what is "touched" gets the second.
constexpr FILETIME kBackupTime = {0x2A69C000, 0x01D5B1F7};
constexpr FILETIME kLaterTime = {0x5D7A8000, 0x01D6A2E1};

void SetTimes(const std::wstring& path, const FILETIME& time)
{
    HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "can't open " << std::string(path.begin(), path.end());
    EXPECT_TRUE(SetFileTime(handle, &time, &time, &time));
    CloseHandle(handle);
}

bool IsDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Stamps every file (unless `directoriesOnly`) and directory below `path`, and `path` itself.
void StampTree(const std::wstring& path, const FILETIME& time, bool directoriesOnly = false)
{
    for (const std::wstring& name : ListNames(path)) {
        if (name == L"." || name == L"..")
            continue;
        const std::wstring child = path + L"\\" + name;
        if (IsDirectory(child))
            StampTree(child, time, directoriesOnly);
        else if (!directoriesOnly)
            SetTimes(child, time);
    }
    SetTimes(path, time);
}

void CopyTree(const std::wstring& from, const std::wstring& to)
{
    CreateDirectoryW(to.c_str(), nullptr);
    for (const std::wstring& name : ListNames(from)) {
        if (name == L"." || name == L"..")
            continue;
        if (IsDirectory(from + L"\\" + name))
            CopyTree(from + L"\\" + name, to + L"\\" + name);
        else
            ASSERT_TRUE(CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE));
    }
}

void Write(const std::wstring& path, const std::string& bytes)
{
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << std::string(path.begin(), path.end());
}

template <typename Node>
std::vector<std::wstring> Names(const std::vector<Node*>& nodes)
{
    std::vector<std::wstring> names;
    for (const Node* node : nodes)
        names.push_back(XWString(node->name));
    return names;
}

// The tree's shape: every directory ("\" at the end) and file below `dir`, in tree order.
void Shape(const XDir* dir, const std::wstring& prefix, std::vector<std::wstring>& out)
{
    for (const XFile* file = dir->firstFile; file != nullptr; file = file->next)
        out.push_back(prefix + XWString(file->name));
    for (const XDir* child = dir->firstDir; child != nullptr; child = child->next) {
        out.push_back(prefix + XWString(child->name) + L"\\");
        Shape(child, prefix + XWString(child->name) + L"\\", out);
    }
}

std::vector<std::wstring> Shape(const XDir* dir)
{
    std::vector<std::wstring> out;
    Shape(dir, L"", out);
    return out;
}

XDir* ChildDir(XDir* parent, const wchar_t* name)
{
    for (XDir* dir = parent->firstDir; dir != nullptr; dir = dir->next) {
        if (XStringEquals(dir->name, name))
            return dir;
    }
    return nullptr;
}

XFile* ChildFile(XDir* parent, const wchar_t* name)
{
    for (XFile* file = parent->firstFile; file != nullptr; file = file->next) {
        if (XStringEquals(file->name, name))
            return file;
    }
    return nullptr;
}

// The backed-up tree:
//   a.txt b.txt c.txt d.txt  empty\  gone\ (g.txt, inner\ (i.txt))  sub\ (s1.txt, s2.txt, deep\ (x.txt))
const struct {
    const wchar_t* path;
    const char* bytes;
} kBackupFiles[] = {
    {L"a.txt", "alpha"},          {L"b.txt", "bravo"},         {L"c.txt", "charlie"},
    {L"d.txt", "delta"},          {L"gone\\g.txt", "golf"},    {L"gone\\inner\\i.txt", "india"},
    {L"sub\\s1.txt", "sierra-1"}, {L"sub\\s2.txt", "sierra-2"}, {L"sub\\deep\\x.txt", "xray"},
};
const wchar_t* const kBackupDirs[] = {L"empty", L"gone", L"gone\\inner", L"sub", L"sub\\deep"};

uint64_t BytesBelow(const std::wstring& prefix)
{
    uint64_t bytes = 0;
    for (const auto& file : kBackupFiles) {
        if (std::wstring(file.path).compare(0, prefix.size(), prefix) == 0)
            bytes += std::string(file.bytes).size();
    }
    return bytes;
}

class RestoreScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = g_Inventory.exchange(nullptr);
        savedTrust_ = g_Options.trustTimeStamps;
        savedDelete_ = g_Options.deleteSafeRestoreFiles;
        g_Options.trustTimeStamps = 1;
    }
    void TearDown() override
    {
        g_Inventory = saved_;
        g_Options.trustTimeStamps = savedTrust_;
        g_Options.deleteSafeRestoreFiles = savedDelete_;
    }

    // Writes the backed-up tree into `source` and scans it as a backup of the volume "X:\".
    void BackUp(const std::wstring& source)
    {
        for (const wchar_t* dir : kBackupDirs)
            ASSERT_TRUE(CreateDirectoryW((source + L"\\" + dir).c_str(), nullptr));
        for (const auto& file : kBackupFiles)
            Write(source + L"\\" + file.path, file.bytes);
        StampTree(source, kBackupTime);
        inv_ = std::make_unique<XInventory>();
        g_Inventory = inv_.get();
        inv_->backupRunning = 1;
        drive_ = inv_->FindOrAddVolume(L"X:\\", source);
        ASSERT_NE(drive_, nullptr);
        inv_->runVolumes.push_back(L"X:\\");
        DoScan();
        ASSERT_EQ(inv_->statistics.failed.load(), 0);
        ASSERT_EQ(inv_->newFiles.size(), std::size(kBackupFiles));
        shape_ = Shape(drive_->root);
    }

    // Turns the inventory into the one being restored: no backup running, the run's lists empty.
    void StartRestore()
    {
        inv_->backupRunning = 0;
        inv_->restoreRunning = 1;
        for (auto* list : {&inv_->newFiles, &inv_->changedFiles, &inv_->deletedFiles, &inv_->filesToRestore,
                           &inv_->matchedFiles, &inv_->filesToRereadSecurity})
            list->clear();
        for (auto* list : {&inv_->newDirs, &inv_->changedDirs, &inv_->deletedDirs, &inv_->dirsToRereadSecurity})
            list->clear();
        inv_->safeRestoreDeletions.clear();
        inv_->statistics.Reset();
    }

    void ExpectShapeUnchanged() { EXPECT_EQ(Shape(drive_->root), shape_); }

    // A drive restore of the backed-up tree onto an unchanged copy of it; the copy's path.
    std::wstring StartDriveRestoreOntoCopy(const std::wstring& name)
    {
        const std::wstring source = MakeScratchDir(name + L"-source");
        BackUp(source);
        const std::wstring dest = MakeScratchDir(name + L"-dest");
        CopyTree(source, dest);
        StampTree(dest, kBackupTime);
        StartRestore();
        inv_->restoreFlags[0] = 1;
        drive_->restoreName = PackXString((dest + L"\\").c_str(), *inv_->pool);
        drive_->restoreScanPath = PackXString(dest.c_str(), *inv_->pool);
        return dest;
    }
    // A folder restore of "sub" into the empty folder D:\restored, scanned through `volume`.
    std::wstring StartFolderRestore(const std::wstring& name)
    {
        BackUp(MakeScratchDir(name + L"-source"));
        const std::wstring volume = MakeScratchDir(name + L"-volume");
        EXPECT_TRUE(CreateDirectoryW((volume + L"\\restored").c_str(), nullptr));
        StartRestore();
        inv_->restoreRoot = ChildDir(drive_->root, L"sub");
        inv_->restoreDestination = L"D:\\restored";
        drive_->restoreName = PackXString(L"D:\\", *inv_->pool);
        drive_->restoreScanPath = PackXString(volume.c_str(), *inv_->pool);
        return volume + L"\\restored";
    }
    // Scans with `locked` unlistable; the log's messages joined.
    std::string ScanWithUnlistable(const std::wstring& locked)
    {
        UnlistableFolders folders({locked});
        LogCapture log(MakeScratchDir(L"log") + L"\\job.log");
        DoScan();
        std::string text;
        for (const std::string& line : log.Messages())
            text += line + "\n";
        return text;
    }

    std::unique_ptr<XInventory> inv_;
    XDrive* drive_ = nullptr;
    std::vector<std::wstring> shape_;
    XInventory* saved_ = nullptr;
    uint8_t savedTrust_ = 1;
    uint8_t savedDelete_ = 1;
};

TEST_F(RestoreScanTest, DriveRestoreListsWhatTheDestinationLacksOrChanged)
{
    for (const uint8_t deleteCopies : {1, 0}) {
        SCOPED_TRACE(deleteCopies ? "deleting safe-restore copies" : "keeping safe-restore copies");
        g_Options.deleteSafeRestoreFiles = deleteCopies;
        const std::wstring source = MakeScratchDir(L"drive-source");
        BackUp(source);
        const std::wstring dest = MakeScratchDir(L"drive-dest");
        CopyTree(source, dest);
        StampTree(dest, kBackupTime);
        ASSERT_TRUE(DeleteFileW((dest + L"\\d.txt").c_str()));
        ASSERT_TRUE(DeleteFileW((dest + L"\\sub\\s2.txt").c_str()));
        RemoveTree(dest + L"\\gone");
        Write(dest + L"\\b.txt", "bravo-bravo");
        SetTimes(dest + L"\\c.txt", kLaterTime);
        Write(dest + L"\\n.txt", "new");
        Write(dest + L"\\a.ORVEL.1.txt", "alpha");
        ASSERT_TRUE(CreateDirectoryW((dest + L"\\added").c_str(), nullptr));
        Write(dest + L"\\added\\f.txt", "foxtrot");
        // The changes moved the folders' own times; only "empty" is to differ.
        StampTree(dest, kBackupTime, true);
        SetTimes(dest + L"\\empty", kLaterTime);

        StartRestore();
        inv_->restoreFlags[0] = 1;
        drive_->restoreName = PackXString((dest + L"\\").c_str(), *inv_->pool);
        drive_->restoreScanPath = PackXString(dest.c_str(), *inv_->pool);
        DoScan();

        EXPECT_EQ(inv_->statistics.failed.load(), 0);
        EXPECT_EQ(Names(inv_->deletedFiles), (std::vector<std::wstring>{L"s2.txt", L"i.txt", L"g.txt", L"d.txt"}));
        EXPECT_EQ(Names(inv_->deletedDirs), (std::vector<std::wstring>{L"gone", L"inner"}));
        EXPECT_EQ(Names(inv_->changedFiles), (std::vector<std::wstring>{L"c.txt"}));
        EXPECT_EQ(Names(inv_->filesToRestore), (std::vector<std::wstring>{L"b.txt"}));
        EXPECT_EQ(Names(inv_->newFiles), (std::vector<std::wstring>{L"a.ORVEL.1.txt", L"f.txt", L"n.txt"}));
        EXPECT_EQ(Names(inv_->newDirs), (std::vector<std::wstring>{L"added"}));
        EXPECT_EQ(Names(inv_->changedDirs), (std::vector<std::wstring>{L"empty"}));
        EXPECT_TRUE(inv_->matchedFiles.empty());
        EXPECT_EQ(inv_->safeRestoreDeletions,
                  deleteCopies ? std::vector<std::wstring>{dest + L"\\a.ORVEL.1.txt"} : std::vector<std::wstring>{});

        // The backup's tree keeps its shape, and the file to restore the backup's size.
        ExpectShapeUnchanged();
        XFile* b = ChildFile(drive_->root, L"b.txt");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->sizeLow, 5u);
        EXPECT_EQ(b->state, NodeSame);
        EXPECT_EQ(ChildFile(drive_->root, L"d.txt")->state, NodeUnseen);
        EXPECT_EQ(ChildFile(drive_->root, L"a.txt")->state, NodeSame);
        // New nodes know where they are (the restore deletes new files by their parent's path).
        EXPECT_EQ(inv_->newFiles[1]->parent, inv_->newDirs[0]);
        EXPECT_EQ(inv_->newFiles[2]->parent, drive_->root);
        // The bar's measure of a restore: what the backup holds.
        EXPECT_EQ(inv_->statistics.estimatedBytes, BytesBelow(L""));
    }
}

// A folder restore: the backup's "sub" into D:\restored\sub-copy, where the destination volume is
// scanned through its own path (here a folder standing in for its shadow copy).
TEST_F(RestoreScanTest, FolderRestoreWalksOnlyTheDestinationFolderAgainstTheChosenFolder)
{
    // The volume's scan path with and without a trailing backslash.
    for (const bool trailing : {false, true}) {
        SCOPED_TRACE(trailing ? "scan path ends in a backslash" : "scan path without a backslash");
        g_Options.deleteSafeRestoreFiles = 1;
        const std::wstring source = MakeScratchDir(L"folder-source");
        BackUp(source);
        const std::wstring volume = MakeScratchDir(L"folder-volume");
        const std::wstring dest = volume + L"\\restored\\sub-copy";
        ASSERT_TRUE(CreateDirectoryW((volume + L"\\restored").c_str(), nullptr));
        CopyTree(source + L"\\sub", dest);
        StampTree(dest, kBackupTime);
        // Files beside the destination folder are none of the restore's business.
        Write(volume + L"\\a.txt", "other");
        Write(volume + L"\\restored\\s1.txt", "other");
        ASSERT_TRUE(DeleteFileW((dest + L"\\s2.txt").c_str()));
        SetTimes(dest + L"\\deep\\x.txt", kLaterTime);
        Write(dest + L"\\s3.txt", "sierra-3");
        Write(dest + L"\\s1.ORVEL.1.txt", "sierra-1");
        ASSERT_TRUE(CreateDirectoryW((dest + L"\\extra").c_str(), nullptr));
        Write(dest + L"\\extra\\e.txt", "echo");
        StampTree(dest, kBackupTime, true);

        StartRestore();
        XDir* sub = ChildDir(drive_->root, L"sub");
        ASSERT_NE(sub, nullptr);
        inv_->restoreRoot = sub;
        inv_->restoreDestination = L"D:\\restored\\sub-copy";
        drive_->restoreName = PackXString(L"D:\\", *inv_->pool);
        drive_->restoreScanPath = PackXString((volume + (trailing ? L"\\" : L"")).c_str(), *inv_->pool);
        DoScan();

        EXPECT_EQ(inv_->statistics.failed.load(), 0);
        EXPECT_EQ(Names(inv_->deletedFiles), (std::vector<std::wstring>{L"s2.txt"}));
        EXPECT_TRUE(inv_->deletedDirs.empty()) << "nothing outside the chosen folder is compared";
        EXPECT_EQ(Names(inv_->changedFiles), (std::vector<std::wstring>{L"x.txt"}));
        EXPECT_TRUE(inv_->filesToRestore.empty());
        EXPECT_EQ(Names(inv_->newFiles), (std::vector<std::wstring>{L"e.txt", L"s1.ORVEL.1.txt", L"s3.txt"}));
        EXPECT_EQ(Names(inv_->newDirs), (std::vector<std::wstring>{L"extra"}));
        EXPECT_TRUE(inv_->changedDirs.empty());
        EXPECT_TRUE(inv_->matchedFiles.empty());
        EXPECT_EQ(inv_->safeRestoreDeletions, std::vector<std::wstring>{dest + L"\\s1.ORVEL.1.txt"});
        ExpectShapeUnchanged();
        EXPECT_EQ(ChildFile(sub, L"s1.txt")->state, NodeSame);
        EXPECT_EQ(inv_->newFiles[0]->parent, inv_->newDirs[0]);
        EXPECT_EQ(inv_->newFiles[2]->parent, sub);
        EXPECT_EQ(inv_->statistics.estimatedBytes, BytesBelow(L"sub\\"));
    }
}

// A destination whose root can't be listed was not compared: restoring "nothing to do" there would
// report success for a restore that did nothing.
TEST_F(RestoreScanTest, UnlistableDestinationRootFailsTheRestore)
{
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder restore" : "drive restore");
        const std::wstring root =
            folder ? StartFolderRestore(L"locked-root") : StartDriveRestoreOntoCopy(L"locked-root");
        const std::string log = ScanWithUnlistable(root);
        EXPECT_EQ(inv_->statistics.failed.load(), 1);
        EXPECT_EQ(inv_->statistics.result.load(), JOB_READ_ERROR);
        EXPECT_NE(log.find(" Error on ScanWork: "), std::string::npos) << log;
        EXPECT_NE(log.find("could not be listed"), std::string::npos) << log;
        ExpectShapeUnchanged();
    }
}

// A destination folder that can't be listed can't be vouched for: everything the backup holds
// below it is listed to be restored, as if the destination lacked it.
TEST_F(RestoreScanTest, UnlistableDestinationFolderHasEverythingBelowItRestored)
{
    const std::wstring dest = StartDriveRestoreOntoCopy(L"locked-folder");
    const std::string log = ScanWithUnlistable(dest + L"\\sub");
    EXPECT_EQ(inv_->statistics.failed.load(), 0);
    EXPECT_NE(log.find("sub could not be listed; everything below it is restored"), std::string::npos) << log;
    EXPECT_EQ(Names(inv_->deletedFiles), (std::vector<std::wstring>{L"x.txt", L"s1.txt", L"s2.txt"}));
    EXPECT_EQ(Names(inv_->deletedDirs), (std::vector<std::wstring>{L"deep"}));
    // Beside it the copy matches the backup.
    EXPECT_TRUE(inv_->changedFiles.empty());
    EXPECT_TRUE(inv_->filesToRestore.empty());
    EXPECT_TRUE(inv_->newFiles.empty());
    ExpectShapeUnchanged();
}

TEST_F(RestoreScanTest, FolderRestoreWithoutAScanPathFailsInsteadOfFindingNothing)
{
    const std::wstring source = MakeScratchDir(L"noscan-source");
    BackUp(source);
    StartRestore();
    inv_->restoreRoot = ChildDir(drive_->root, L"sub");
    inv_->restoreDestination = L"D:\\restored";
    DoScan();
    EXPECT_EQ(inv_->statistics.failed.load(), 1);
    EXPECT_EQ(inv_->statistics.result.load(), JOB_READ_ERROR);
    // The summary names the destination, not the disk's health.
    EXPECT_EQ(inv_->notRestored.StopReason(), L"its destination D:\\restored could not be opened for the restore's scan");
    EXPECT_TRUE(inv_->deletedFiles.empty());
    ExpectShapeUnchanged();
}

} // namespace
