#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "Platform/ReparsePoint.h"
#include "Util/Analyze/Analyze.h"
#include "Util/Restore/DeferredReplace.h"
#include "Base/JobFlags.h"
#include "Util/Jobs/JobRun.h"
#include "Class/JobState.h"
#include "Util/Restore/RestoreDeleteNewFiles.h"
#include "Util/Restore/RestoreJob.h"
#include "Util/Restore/RestorePhases.h"
#include "tests/support/RecordingPageShell.h"
#include "Util/Restore/RestoreTargetPaths.h"
#include "Util/Restore/RestoredDirTimes.h"
#include "Util/Scan/ScanCompare.h"
#include "Util/Scan/ScanWalk.h"
#include "Base/ShellPort.h"
#include "tests/support/PendingRenames.h"
#include "tests/support/RecordingPages.h"
#include "tests/support/RecordingReparsePoints.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The finishing steps of a folder or drive restore (junctions, descriptors, times and attributes,
// new files) on real files: a tree on I: is backed up (scanned and analysed), then restored by the
// real job into an empty folder or over a changed copy of it. The file step is the test's own:
// it writes the backed-up bytes to each missing or changed file's target path with fresh times and
// plain attributes, and can leave a file not restored or have its replacement wait for the next
// start, as the download does.

namespace {

const wchar_t kTreeDrive[] = L"I:\\";
// The backup's times: everything is stamped so before the backup. The restore writes "now".
constexpr FILETIME kBackupTime = {0x2A69C000, 0x01D5B1F7};
constexpr FILETIME kEditTime = {0x5D7A8000, 0x01D6A2E1};

EXECUTION_STATE WINAPI QuietExecutionState(EXECUTION_STATE)
{
    return ES_CONTINUOUS;
}

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

bool IsDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void SetTimes(const std::wstring& path, const FILETIME& time)
{
    HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << Narrow(path);
    EXPECT_TRUE(SetFileTime(handle, &time, &time, &time));
    CloseHandle(handle);
}

FILETIME LastWrite(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

bool SameTime(const FILETIME& a, const FILETIME& b)
{
    return CompareFileTime(&a, &b) == 0;
}

// The reparse data of a junction to `target`, and the reparse text the change scan makes of it.
std::wstring JunctionReparseText(const std::wstring& target)
{
    const std::wstring substitute = L"\\??\\" + target;
    const uint16_t substituteBytes = static_cast<uint16_t>(substitute.size() * 2);
    const uint16_t printBytes = static_cast<uint16_t>(target.size() * 2);
    const uint16_t dataLength = static_cast<uint16_t>(8 + substituteBytes + 2 + printBytes + 2);
    std::vector<BYTE> data(8 + dataLength, 0);
    const uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
    const uint16_t header[] = {dataLength, 0, 0, substituteBytes, static_cast<uint16_t>(substituteBytes + 2),
                               printBytes};
    std::memcpy(&data[0], &tag, 4);
    std::memcpy(&data[4], header, sizeof(header));
    std::memcpy(&data[16], substitute.data(), substituteBytes);
    std::memcpy(&data[16 + substituteBytes + 2], target.data(), printBytes);
    std::wstring text;
    EXPECT_TRUE(BuildReparseText(data.data(), data.size(), text));
    return text;
}

// Records the Finalize bar.
class RecordingShell final : public PageRecordingShell {
public:
    void ProgressLine(const wchar_t*, int64_t, bool) override {}
    void StatusText(const wchar_t*) override {}
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar bar, BarCommand command, uint64_t value) override
    {
        std::lock_guard<std::mutex> hold(lock);
        if (bar != ProgressBar::Stage4)
            return;
        if (command == BarCommand::SetMax) {
            maxima.push_back(value);
            position = 0;
        } else if (command == BarCommand::SetPos) {
            position = value;
        }
    }
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }

    std::mutex lock;
    std::vector<uint64_t> maxima;
    uint64_t position = 0;
};

struct TreeEntry {
    const wchar_t* path; // below the tree's top folder; a trailing "\" makes a directory
    DWORD attributes;
};

// The backed-up tree, below its top folder "top".
const TreeEntry kTree[] = {
    {L"a\\", FILE_ATTRIBUTE_DIRECTORY},
    {L"a\\f1.txt", FILE_ATTRIBUTE_ARCHIVE},
    {L"a\\sub\\", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
    {L"a\\sub\\secret.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
    {L"a\\empty\\", FILE_ATTRIBUTE_DIRECTORY},
    {L"b\\", FILE_ATTRIBUTE_DIRECTORY},
    {L"b\\same.txt", FILE_ATTRIBUTE_ARCHIVE},
    {L"b\\change.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
    {L"b\\lost.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
    {L"b\\busy.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
    {L"b\\Report.doc", FILE_ATTRIBUTE_ARCHIVE},
    {L"c\\", FILE_ATTRIBUTE_DIRECTORY},
    {L"c\\keep.txt", FILE_ATTRIBUTE_ARCHIVE},
    {L"System Volume Information\\", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    {L"System Volume Information\\x.dat", FILE_ATTRIBUTE_ARCHIVE},
};

std::string Content(const std::wstring& path)
{
    return "contents of " + Narrow(path) + std::string(path.size() * 37 % 500, 'x');
}

// What the test's file step does with a file, by its path below the top folder.
struct FileStepScript {
    std::set<std::wstring> notRestored;
    std::set<std::wstring> deferred;
};

class RestoreFinishTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        name_ = std::wstring(test.begin(), test.end());
        g_User.name = "ALICE";
        g_User.password = "secret";
        g_User.loggedIn = 1;
        g_Options.autoLogin = 0;
        g_Options.safeRestore = 0;
        g_Options.multipleUploadThreads = 0;
        g_Options.deleteNewFiles = 0;
        g_Paused = 0;
        g_AbortRequested = 0;
        savedWorking_ = g_Environment.workingFolder;
        savedExecution_ = g_SetThreadExecutionState;
        g_SetThreadExecutionState = QuietExecutionState;
        ResetPageSwitchStandIns(true);
        ResetRecordedPageCalls();
        InstallShellPort(&shell_);
        tree_ = Folder(L"fin-tree-" + name_);
        out_ = Folder(L"fin-out-" + name_);
        ASSERT_FALSE(tree_.empty() || out_.empty()) << "drive I: of the test's fixture";
    }
    void TearDown() override
    {
        SetRestorePhases(DefaultRestorePhases());
        InstallShellPort(nullptr);
        g_SetThreadExecutionState = savedExecution_;
        g_Environment.workingFolder = savedWorking_;
        g_Options.deleteNewFiles = 0;
        g_User.loggedIn = 0;
        ResetPageSwitchStandIns();
        ReplaceInventory(std::make_shared<XInventory>());
    }

    static std::wstring Folder(const std::wstring& name)
    {
        const std::wstring folder = std::wstring(kTreeDrive) + name;
        ClearTree(folder);
        RemoveTree(folder);
        return CreateDirectoryW(folder.c_str(), nullptr) ? folder : std::wstring();
    }
    // Read-only files can't be removed as they are.
    static void ClearTree(const std::wstring& folder)
    {
        for (const std::wstring& name : ListNames(folder)) {
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = folder + L"\\" + name;
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (IsDirectory(child))
                ClearTree(child);
        }
    }

    std::wstring Top() const { return tree_ + L"\\top"; }

    // Writes the tree below "top" with the backup's times and attributes, optionally with a
    // junction "lnk" added to the backup, and backs it up as the volume I:\ read from the tree's folder.
    void BackUp(bool withJunction = false)
    {
        CreateDirectoryW(Top().c_str(), nullptr);
        for (const TreeEntry& entry : kTree) {
            const std::wstring path = Top() + L"\\" + entry.path;
            if (path.back() == L'\\')
                ASSERT_TRUE(CreateDirectoryW(path.substr(0, path.size() - 1).c_str(), nullptr)) << Narrow(path);
            else
                ASSERT_TRUE(WriteFileBytes(path, Content(entry.path))) << Narrow(path);
        }
        // Files first, then directories bottom-up: setting a file's times changes no directory.
        for (const TreeEntry& entry : kTree)
            if (entry.path[std::wcslen(entry.path) - 1] != L'\\')
                Stamp(Top() + L"\\" + entry.path, entry.attributes);
        for (auto entry = std::rbegin(kTree); entry != std::rend(kTree); ++entry) {
            std::wstring path = Top() + L"\\" + entry->path;
            if (path.back() == L'\\') {
                path.pop_back();
                Stamp(path, entry->attributes);
            }
        }
        Stamp(Top(), FILE_ATTRIBUTE_DIRECTORY);
        job_ = std::make_shared<XInventory>();
        ReplaceInventory(job_);
        job_->backupRunning = 1;
        drive_ = job_->FindOrAddVolume(kTreeDrive, tree_);
        job_->runVolumes = {kTreeDrive};
        DoScan();
        ASSERT_EQ(job_->statistics.failed, 0);
        DoAnalyze();
        ASSERT_EQ(job_->statistics.failed, 0);
        job_->backupRunning = 0;
        top_ = TopNode();
        ASSERT_NE(top_, nullptr);
        if (withJunction) {
            XDir* junction = job_->NewDir(top_, (L"lnk:" + JunctionReparseText(L"C:\\target")).c_str());
            ASSERT_NE(junction, nullptr);
            junction->attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
            junction->creationTime = junction->lastWriteTime = Time64(kBackupTime);
            AppendDir(top_, junction);
        }
    }
    static void Stamp(const std::wstring& path, DWORD attributes)
    {
        SetTimes(path, kBackupTime);
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes == FILE_ATTRIBUTE_DIRECTORY ? FILE_ATTRIBUTE_NORMAL
                                                                                            : attributes))
            << Narrow(path);
    }
    static uint64_t Time64(const FILETIME& time)
    {
        return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    }

    XDir* TopNode() const
    {
        for (XDir* dir = drive_->root->firstDir; dir != nullptr; dir = dir->next)
            if (NodeNameEquals(dir->name, L"top"))
                return dir;
        return nullptr;
    }

    // A file node's path below the top folder.
    std::wstring BelowTop(const XFile* file) const
    {
        std::wstring path = XWString(file->name);
        for (const XDir* dir = file->parent; dir != nullptr && dir != top_ && dir->isRoot == 0;
             dir = static_cast<const XDir*>(dir->parent))
            path = XWString(dir->name) + L"\\" + path;
        return path;
    }

    // The test's file step: each missing and changed file written with the backed-up bytes.
    void WriteFiles(const FileStepScript& script)
    {
        XInventory& job = *job_;
        std::vector<XFile*> files = job.deletedFiles;
        files.insert(files.end(), job.filesToRestore.begin(), job.filesToRestore.end());
        for (XFile* file : files) {
            std::wstring path;
            if (!RestoreTargetPath(job, file, path)) {
                ADD_FAILURE() << "no target path";
                continue;
            }
            const std::wstring below = BelowTop(file);
            written_.push_back(below);
            if (script.notRestored.count(below) != 0) {
                job.notRestored.Add(L"test", path, L"scripted");
                continue;
            }
            if (script.deferred.count(below) != 0) {
                const std::wstring temporary = path + L".~part";
                EXPECT_TRUE(WriteFileBytes(temporary, Content(below)));
                EXPECT_EQ(DeferReplacement(*file, temporary, path, false), DeferOutcome::Registered);
                continue;
            }
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            EXPECT_TRUE(WriteFileBytes(path, Content(below))) << Narrow(path);
        }
    }

    // Runs the job with the test's shadow copy (the destination read live) and file step.
    void Restore(bool drive, const FileStepScript& script = FileStepScript())
    {
        job_->restoreFlags[kComputerRestoreFlag] = 0;
        job_->restoreFlags[kDriveRestoreFlag] = drive ? 1 : 0;
        RestorePhases phases = DefaultRestorePhases();
        const std::wstring destination = drive ? out_ + L"\\" : out_ + L"\\top\\";
        phases.shadowCopy = [this, drive, destination] {
            drive_->restoreName = PackXString(drive ? destination.c_str() : kTreeDrive, *job_->pool);
            drive_->restoreScanPath =
                PackXString(drive ? destination.substr(0, destination.size() - 1).c_str() : kTreeDrive, *job_->pool);
        };
        phases.restoreFiles = [this, script] { WriteFiles(script); };
        phases.restoreFilesThreaded = phases.restoreFiles;
        phases.releaseShadowCopies = [] {};
        phases.summary = [] {};
        SetRestorePhases(phases);
        std::vector<void*> roots = {drive ? static_cast<void*>(drive_) : static_cast<void*>(top_)};
        auto* args = new RestoreDirArgs{roots, {destination}};
        std::thread job([args] { StartRestoreDir(args); });
        job.join();
        restored_ = drive ? out_ + L"\\top" : out_ + L"\\top";
    }

    // The backed-up tree copied to the destination, then changed there.
    void CopyTreeTo(const std::wstring& to)
    {
        CreateDirectoryW(to.c_str(), nullptr);
        for (const TreeEntry& entry : kTree) {
            const std::wstring from = Top() + L"\\" + entry.path;
            const std::wstring path = to + L"\\" + entry.path;
            if (path.back() == L'\\') {
                CreateDirectoryW(path.substr(0, path.size() - 1).c_str(), nullptr);
            } else {
                ASSERT_TRUE(CopyFileW(from.c_str(), path.c_str(), FALSE)) << Narrow(path);
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            }
        }
    }

    // The backed-up last-write time and attributes (as the backup read them) of `below`, a path
    // below "top".
    void ExpectBackedUp(const std::wstring& below)
    {
        const std::wstring suffix = below.empty() ? L"" : L"\\" + below;
        const std::wstring path = restored_ + suffix;
        SCOPED_TRACE(Narrow(path));
        EXPECT_TRUE(SameTime(LastWrite(path), kBackupTime)) << "the backup's last-write time";
        EXPECT_EQ(GetFileAttributesW(path.c_str()), GetFileAttributesW((Top() + suffix).c_str()));
    }

    std::wstring name_, tree_, out_, restored_, savedWorking_;
    RecordingShell shell_;
    std::shared_ptr<XInventory> job_;
    XDrive* drive_ = nullptr;
    XDir* top_ = nullptr;
    std::vector<std::wstring> written_;
    ExecutionStateCall savedExecution_ = nullptr;
};

// Into an empty folder: every directory is created, every file written; the finishing steps give
// each the backup's times and attributes, except inside "System Volume Information".
TEST_F(RestoreFinishTest, AFolderRestoreEndsWithTheBackupsTimesAndAttributes)
{
    BackUp();
    Restore(false);
    EXPECT_EQ(job_->statistics.failed, 0);
    EXPECT_EQ(job_->notRestored.Count(), 0u);
    for (const TreeEntry& entry : kTree) {
        std::wstring below = entry.path;
        const bool directory = below.back() == L'\\';
        if (directory)
            below.pop_back();
        if (below.find(L"System Volume Information") == 0 && directory)
            continue;
        if (!directory)
            EXPECT_EQ(ReadFileBytes(restored_ + L"\\" + below), Content(below)) << Narrow(below);
        ExpectBackedUp(below);
    }
    // The destination folder is the chosen folder: its files were written, its times go back too.
    ExpectBackedUp(L"");
    const std::wstring svi = restored_ + L"\\System Volume Information";
    EXPECT_EQ(GetFileAttributesW(svi.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY)) << "left alone";
    EXPECT_FALSE(SameTime(LastWrite(svi), kBackupTime)) << "left alone";
    // Links and descriptors each set the bar up; the descriptors' four passes fill it.
    std::lock_guard<std::mutex> hold(shell_.lock);
    ASSERT_EQ(shell_.maxima.size(), 2u);
    const uint64_t items = 6 + 9 + 1 + 0; // created directories, missing files, found (the folder), changed
    EXPECT_EQ(shell_.maxima[1], items);
    EXPECT_EQ(shell_.position, items);
}

// Over a changed copy (a drive restore onto the destination root): the unchanged directory whose
// file was restored gets its times back; a file not restored and one replaced only at the next
// start keep the destination's own times and attributes.
TEST_F(RestoreFinishTest, ADriveRestoreLeavesFilesItDidNotPutInPlaceAlone)
{
    BackUp();
    CopyTreeTo(out_ + L"\\top");
    const std::wstring b = out_ + L"\\top\\b";
    for (const wchar_t* name : {L"change.txt", L"lost.txt", L"busy.txt"}) {
        ASSERT_TRUE(WriteFileBytes(b + L"\\" + name, "edited at the destination, another size"));
        SetTimes(b + L"\\" + name, kEditTime);
    }
    SetTimes(b, kEditTime);
    FileStepScript script;
    script.notRestored = {L"b\\lost.txt"};
    script.deferred = {L"b\\busy.txt"};
    Restore(true, script);

    std::sort(written_.begin(), written_.end());
    EXPECT_EQ(written_, (std::vector<std::wstring>{L"b\\busy.txt", L"b\\change.txt", L"b\\lost.txt"}));
    EXPECT_EQ(job_->notRestored.Count(), 1u);
    ExpectBackedUp(L"b");
    ExpectBackedUp(L"b\\change.txt");
    for (const wchar_t* name : {L"lost.txt", L"busy.txt"}) {
        SCOPED_TRACE(Narrow(name));
        const std::wstring path = b + L"\\" + name;
        EXPECT_TRUE(SameTime(LastWrite(path), kEditTime)) << "the old file keeps its own time";
        EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "and is not made read-only";
        EXPECT_EQ(ReadFileBytes(path), "edited at the destination, another size");
    }
    EXPECT_TRUE(ReplacementDeferred(b + L"\\BUSY.TXT")) << "known ignoring case";
}

// With the option on, files new at the destination go, and only they; the directories they went
// from get their backed-up times again.
TEST_F(RestoreFinishTest, DeletesOnlyFilesThatAreNewAndInsideTheRestoredTree)
{
    BackUp();
    const std::wstring top = out_ + L"\\top";
    CopyTreeTo(top);
    // The backup's "Report.doc" is missing at the destination; its case twin is there.
    ASSERT_TRUE(DeleteFileW((top + L"\\b\\Report.doc").c_str()));
    ASSERT_TRUE(WriteFileBytes(top + L"\\b\\report.doc", "the destination's own"));
    ASSERT_TRUE(WriteFileBytes(top + L"\\b\\new.txt", "new since the backup"));
    ASSERT_TRUE(WriteFileBytes(top + L"\\b\\change.ORVEL.1.txt", "an earlier restore's copy"));
    ASSERT_TRUE(WriteFileBytes(top + L"\\c\\new2.txt", "new since the backup"));
    ASSERT_TRUE(CreateDirectoryW((top + L"\\newdir").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(top + L"\\newdir\\n.txt", "new since the backup"));
    // The program's working folder inside the destination: its files stay.
    ASSERT_TRUE(CreateDirectoryW((top + L"\\work").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((top + L"\\work\\held").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(top + L"\\work\\held\\waiting.bin", "waits for the next start"));
    g_Environment.workingFolder = top + L"\\work";
    for (const wchar_t* folder : {L"\\b", L"\\c"})
        SetTimes(top + folder, kBackupTime);

    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "option on" : "option off");
        g_Options.deleteNewFiles = on ? 1 : 0;
        Restore(true);
        EXPECT_EQ(job_->statistics.failed, 0);
        EXPECT_EQ(FileExists(top + L"\\b\\new.txt"), !on);
        EXPECT_EQ(FileExists(top + L"\\c\\new2.txt"), !on);
        EXPECT_EQ(FileExists(top + L"\\newdir\\n.txt"), !on);
        EXPECT_TRUE(IsDirectory(top + L"\\newdir")) << "a directory only the destination holds stays";
        EXPECT_EQ(ReadFileBytes(top + L"\\b\\Report.doc"), Content(L"b\\Report.doc")) << "the restored case twin";
        EXPECT_TRUE(FileExists(top + L"\\b\\change.ORVEL.1.txt"));
        EXPECT_TRUE(FileExists(top + L"\\work\\held\\waiting.bin"));
        ExpectBackedUp(L"b");
        ExpectBackedUp(L"c");
    }
}

TEST_F(RestoreFinishTest, ANewFileStaysUnlessItIsProvablyNewInsideTheTree)
{
    BackUp();
    job_->restoreFlags[kDriveRestoreFlag] = 1;
    job_->restoreDestination = L"I:\\dest";
    job_->destinationDriveNames = {L"I:\\dest\\"};
    drive_->restoreName = PackXString(L"I:\\dest\\", *job_->pool);
    for (XFile* file = top_->firstDir->firstFile; file != nullptr; file = file->next)
        job_->deletedFiles.push_back(file); // a\f1.txt: written by this restore
    g_Environment.workingFolder = L"I:\\dest\\Program";
    const struct {
        const wchar_t* path;
        bool stays;
    } cases[] = {
        {L"I:\\dest\\top\\b\\new.txt", false},
        {L"I:\\DEST\\top\\new.txt", false},
        {L"I:\\other\\new.txt", true},
        {L"I:\\dest2\\new.txt", true},
        {L"I:\\dest", true},
        {L"I:\\dest\\top\\..\\..\\x.txt", true},
        {L"I:\\dest\\top\\b\\change.ORVEL.1.txt", true},
        {L"I:\\dest\\top\\b\\x.orvel.2", true},
        {L"I:\\dest\\top\\a\\F1.TXT", true},
        {L"I:\\dest\\program\\Temp\\waiting.tmp", true},
        {L"I:\\dest\\Program2\\x.txt", false},
        // A restore's temporary: one waiting beside its destination for the next start holds the
        // restored bytes; a spent one is the file step's to remove.
        {L"I:\\dest\\top\\b\\~orvel-1f-2a.part", true},
        {L"I:\\dest\\top\\~ORVEL-3-4.PART", true},
        {L"I:\\dest\\top\\b\\~orvel-notes.txt", false},
        // The source of a pending rename, whatever its name.
        {L"I:\\dest\\top\\c\\waiting.bin", true},
        {L"I:\\DEST\\TOP\\C\\WAITING.BIN", true},
        {L"I:\\dest\\top\\c\\other.bin", false},
    };
    // The waiting file, registered to replace another at the next start.
    const std::wstring waiting = L"I:\\dest\\top\\c\\waiting.bin";
    for (const wchar_t* folder : {L"I:\\dest", L"I:\\dest\\top", L"I:\\dest\\top\\c"})
        CreateDirectoryW(folder, nullptr);
    ASSERT_TRUE(WriteFileBytes(waiting, "restored bytes"));
    ASSERT_TRUE(MoveFileExW(waiting.c_str(), L"I:\\dest\\top\\c\\keep.txt",
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT));
    for (const auto& c : cases)
        EXPECT_EQ(WhyNewFileStays(*job_, c.path).empty(), !c.stays) << Narrow(c.path);
    RemovePendingRenamesUnder(L"I:\\dest\\top\\c");
    DeleteFileW(waiting.c_str());
}

// The backup's junction: under Wine it can't be set, so it is reported and no plain directory
// stands in its place; with the junction layer's double it is set, and the descriptor step opens
// it as itself, never its target.
TEST_F(RestoreFinishTest, AJunctionIsSetOrReportedNeverAPlainDirectory)
{
    BackUp(true);
    Restore(false);
    EXPECT_FALSE(IsDirectory(out_ + L"\\top\\lnk"));
    ASSERT_EQ(job_->notRestored.Count(), 1u);
    EXPECT_EQ(job_->notRestored.Items()[0].path, out_ + L"\\top\\lnk");
    EXPECT_EQ(job_->statistics.result, JOB_DATA_UPLOAD_FAILED);

    RemoveTree(out_);
    CreateDirectoryW(out_.c_str(), nullptr);
    RecordingReparsePoints layer;
    ReparsePointScope scope(layer);
    std::mutex lock;
    std::map<std::wstring, DWORD> opened;
    DirectoryOpenerScope opener([&](const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
        {
            std::lock_guard<std::mutex> hold(lock);
            opened[path] = flags;
        }
        return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    });
    Restore(false);
    EXPECT_EQ(layer.Calls().size(), 1u);
    EXPECT_EQ(job_->notRestored.Count(), 0u);
    EXPECT_EQ(job_->statistics.failed, 0);
    const std::wstring link = out_ + L"\\top\\lnk";
    ASSERT_EQ(opened.count(link), 1u) << "the junction's own times are written back";
    EXPECT_NE(opened[link] & FILE_FLAG_OPEN_REPARSE_POINT, 0u) << "opened as itself, not followed to its target";
}

// Wine lists a Unix symbolic link to a directory as a reparse point but opens it as its target
// whatever the flags: the target, outside the restored tree, keeps its times and attributes.
TEST(RestoredDirTimes, AJunctionReachedOnlyAsItsTargetIsLeftAlone)
{
    const std::wstring links = CurrentDirectory() + L"\\links";
    const std::wstring link = links + L"\\link", target = links + L"\\real";
    ASSERT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the test's link fixture";
    SetTimes(target, kEditTime);
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    XDir node = {};
    node.creationTime = node.lastWriteTime = (static_cast<uint64_t>(kBackupTime.dwHighDateTime) << 32) |
                                             kBackupTime.dwLowDateTime;
    node.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_REPARSE_POINT;
    SetRestoredDirTimesAndAttributes(&node, link);
    EXPECT_TRUE(SameTime(LastWrite(target), kEditTime));
    EXPECT_EQ(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);

    // A plain directory gets both.
    const std::wstring plain = links + L"\\plain";
    CreateDirectoryW(plain.c_str(), nullptr);
    node.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN;
    SetRestoredDirTimesAndAttributes(&node, plain);
    EXPECT_TRUE(SameTime(LastWrite(plain), kBackupTime));
    EXPECT_EQ(GetFileAttributesW(plain.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
    SetFileAttributesW(plain.c_str(), FILE_ATTRIBUTE_NORMAL);
}

} // namespace
