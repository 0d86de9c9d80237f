#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XString.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "tests/support/RecordingDialogs.h"
#include "Util/Restore/FilePlacement.h"
#include "SSL/OSSL.h"
#include "SSL/OpenSSL.h"
#include "Util/Restore/DeferredReplace.h"
#include "Base/JobFlags.h"
#include "Class/JobState.h"
#include "Base/MemoryUsage.h"
#include "Util/Restore/RestoreDownloadThreads.h"
#include "Util/Restore/RestoreFileRules.h"
#include "Util/Restore/RestoreFiles.h"
#include "Util/Restore/RestoreJob.h"
#include "Util/Restore/RestoreRollback.h"
#include "Util/Restore/RestoreTargetPaths.h"
#include "Util/Restore/RestoreTemporaries.h"
#include "Util/Restore/RestoreUnwritten.h"
#include "Util/Restore/RestoreThreadCount.h"
#include "Base/PathCase.h"
#include "Base/ScopedHandle.h"
#include "Base/ShellPort.h"
#include "Base/TextConvert.h"
#include "tests/support/PendingRenames.h"
#include "tests/support/TestFiles.h"

#include <windows.h>
#include <process.h>

#include <algorithm>
#include <cwchar>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The two file steps of the folder and volume restore on a job state built in memory: which thread
// downloads which file is recorded by a downloader of the test's own, so the tables show the
// thread count, the dealing, the rollback and the ways out without repository traffic. The local
// repository on E: (the restore jobs' fixture) gives each connection something to log in to.
namespace {

const char kRepository[] = "E:\\";
const wchar_t kHivePath[] = L"Windows\\System32\\config\\SYSTEM";

uint64_t g_FreeBytes = 0;

BOOL WINAPI InjectedMemoryStatus(MEMORYSTATUSEX* status)
{
    status->ullAvailPhys = g_FreeBytes;
    status->ullTotalPhys = g_FreeBytes;
    return TRUE;
}

// What the steps tell the progress page and the status line.
class RecordingShell final : public ShellPort {
public:
    void ProgressLine(const wchar_t*, int64_t, bool) override {}
    void StatusText(const wchar_t* text) override
    {
        std::lock_guard<std::mutex> hold(lock);
        statusTexts.push_back(text);
    }
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar bar, BarCommand command, uint64_t value) override
    {
        std::lock_guard<std::mutex> hold(lock);
        if (bar == ProgressBar::Stage3 && command == BarCommand::SetMax)
            maximum.push_back(value);
        if (bar == ProgressBar::Stage3 && command == BarCommand::SetPos)
            position.push_back(value);
    }
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }

    size_t Completions()
    {
        std::lock_guard<std::mutex> hold(lock);
        return static_cast<size_t>(
            std::count(statusTexts.begin(), statusTexts.end(), L"Files Restore Completed Successfully!"));
    }

    std::mutex lock;
    std::vector<std::wstring> statusTexts;
    std::vector<uint64_t> maximum;
    std::vector<uint64_t> position;
};

// One download as the test's downloader saw it.
struct Download {
    DWORD thread;
    std::wstring path;
};

enum class Step { OneConnection, Threads };

const char* NameOf(Step step)
{
    return step == Step::OneConnection ? "one connection" : "download threads";
}

class RestoreFilesTest : public ::testing::Test {
protected:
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
        ASSERT_NE(GetFileAttributesW(L"E:\\VUVOZAVI"), INVALID_FILE_ATTRIBUTES)
            << "the test's drive E: (its CTest fixture) holds no local repository";
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = L"I:\\files-" + std::wstring(test.begin(), test.end());
        RemoveTree(root_);
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr)) << "drive I: of the test's fixture";
        g_User.name = "ALICE";
        g_User.password = "secret";
        g_User.loggedIn = 1;
        g_User.repositories = {kRepository};
        g_User.repositoryKeys = {""};
        g_Options.autoLogin = 0;
        g_Paused = 0;
        g_AbortRequested = 0;
        savedSystemDrive_ = g_Environment.systemDrive;
        savedPeMode_ = g_Environment.peMode;
        g_Environment.systemDrive = L"C:\\";
        g_Environment.peMode = 0;
        g_FreeBytes = 2000000000ULL;
        memory_ = std::make_unique<MemoryStatusScope>(InjectedMemoryStatus);
        InstallShellPort(&shell_);
        SetRestoreFileDownloader([this](OpenSSL&, XFile* file, const std::wstring& folder) {
            return Record(file, folder);
        });
        NewJob();
    }
    void TearDown() override
    {
        SetRestoreFileDownloader({});
        SetDownloadThreadStarter({});
        InstallShellPort(nullptr);
        memory_.reset();
        g_Environment.systemDrive = savedSystemDrive_;
        g_Environment.peMode = savedPeMode_;
        g_User.loggedIn = 0;
        g_Paused = 0;
        g_AbortRequested = 0;
        ReplaceInventory(std::make_shared<XInventory>());
        EXPECT_EQ(LiveDownloadArgs(), 0) << "every share freed";
    }

    // A fresh job state: a drive restore of volume I: whose destination root is the test's folder.
    void NewJob()
    {
        job_ = std::make_shared<XInventory>();
        ReplaceInventory(job_);
        drive_ = job_->FindOrAddVolume(L"I:\\", L"I:\\");
        drive_->restoreName = PackXString((root_ + L"\\").c_str(), *job_->pool);
        job_->restoreFlags[kDriveRestoreFlag] = 1;
        job_->restoreRoot = drive_;
        job_->restoreDestination = L"I:";
        data_ = Dir(drive_->root, L"data");
        hive_ = nullptr;
        std::lock_guard<std::mutex> hold(lock_);
        downloads_.clear();
    }
    XDir* Dir(XDir* parent, const wchar_t* name)
    {
        XDir* dir = job_->NewDir(parent, name);
        dir->attributes = FILE_ATTRIBUTE_DIRECTORY;
        AppendDir(parent, dir);
        return dir;
    }
    XFile* File(XDir* parent, const std::wstring& name, uint32_t size = 0)
    {
        XFile* file = job_->NewFile(parent, name.c_str());
        file->attributes = FILE_ATTRIBUTE_ARCHIVE;
        file->sizeLow = size;
        AppendFile(parent, file);
        return file;
    }
    // `missing` missing and `changed` changed files in the folder "data", named m0.. and c0..
    void Files(int missing, int changed)
    {
        for (int i = 0; i < missing; ++i)
            job_->deletedFiles.push_back(File(data_, L"m" + std::to_wstring(i), 100));
        for (int i = 0; i < changed; ++i)
            job_->filesToRestore.push_back(File(data_, L"c" + std::to_wstring(i), 10));
    }
    // The running system's SYSTEM hive, among the missing files and in the hive lists.
    void AddHive()
    {
        XDir* config = Dir(Dir(Dir(drive_->root, L"Windows"), L"System32"), L"config");
        hive_ = File(config, L"SYSTEM", 7);
        job_->deletedFiles.insert(job_->deletedFiles.begin() + 1, hive_);
        job_->registryFilesToRestore.push_back(hive_);
        job_->hiveFiles.push_back(HivePath());
    }
    std::wstring HivePath() const { return root_ + L"\\" + kHivePath; }
    std::wstring PathOf(const wchar_t* name) const { return root_ + L"\\data\\" + name; }

    int Record(XFile* file, const std::wstring& folder)
    {
        const std::wstring path = folder + XWString(file->name);
        {
            std::lock_guard<std::mutex> hold(lock_);
            downloads_.push_back({GetCurrentThreadId(), path});
        }
        return onDownload_ ? onDownload_(file, path) : 1;
    }
    std::vector<Download> Downloads()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return downloads_;
    }
    std::set<std::wstring> DownloadedPaths()
    {
        std::set<std::wstring> paths;
        for (const Download& download : Downloads())
            paths.insert(download.path);
        return paths;
    }

    // Runs a step on a job thread of the test, as the folder and volume restore would; answers that
    // thread's id.
    static DWORD Run(Step step)
    {
        std::atomic<DWORD> id{0};
        std::thread job([step, &id] {
            id = GetCurrentThreadId();
            if (step == Step::OneConnection)
                RestoreFiles();
            else
                RestoreFilesT();
        });
        job.join();
        return id;
    }

    RecordingShell shell_;
    std::unique_ptr<MemoryStatusScope> memory_;
    std::shared_ptr<XInventory> job_;
    XDrive* drive_ = nullptr;
    XDir* data_ = nullptr;
    XFile* hive_ = nullptr;
    std::wstring root_;
    std::wstring savedSystemDrive_;
    uint8_t savedPeMode_ = 0;
    std::function<int(XFile*, const std::wstring&)> onDownload_;
    std::mutex lock_;
    std::vector<Download> downloads_;
};

TEST(RestoreThreadCount, FollowsTheFreeMemoryWithAtLeastOneThread)
{
    struct Case {
        uint64_t freeBytes;
        int threads;
    };
    const std::vector<Case> cases = {
        {2000000000ULL, 10}, {1100000000ULL, 10}, {1099999999ULL, 8}, {1050000000ULL, 8}, {999999999ULL, 7},
        {399999999ULL, 1},   {350000000ULL, 1},   {300000000ULL, 1},   {250000000ULL, 1},  {0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DownloadThreadCount(c.freeBytes), c.threads) << c.freeBytes << " free bytes";
}

TEST(RestoreThreadCount, DealsFilesByCountAcrossBothLists)
{
    std::vector<XFile> nodes(40);
    auto take = [&nodes](size_t from, size_t count) {
        std::vector<XFile*> list;
        for (size_t i = 0; i < count; ++i)
            list.push_back(&nodes[from + i]);
        return list;
    };
    auto indexOf = [&nodes](const XFile* file) { return static_cast<int>(file - nodes.data()); };
    struct Case {
        const char* name;
        size_t missing;
        size_t changed;
        int threads;
        std::vector<std::vector<int>> shares; // node indices, changed files after the missing
    };
    const std::vector<Case> cases = {
        {"25 files over 4 threads", 25, 0, 4,
         {{0, 4, 8, 12, 16, 20, 24}, {1, 5, 9, 13, 17, 21}, {2, 6, 10, 14, 18, 22}, {3, 7, 11, 15, 19, 23}}},
        {"12 missing and 3 changed over 10 threads", 12, 3, 10,
         {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}, {5}, {6}, {7}, {8}, {9}}},
        {"fewer files than threads", 1, 1, 3, {{0}, {1}, {}}},
        {"no thread asked for: one", 2, 1, 0, {{0, 1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<XFile*>> shares = DealFiles(take(0, c.missing), take(c.missing, c.changed),
                                                                 c.threads);
        std::vector<std::vector<int>> indices;
        for (const std::vector<XFile*>& share : shares) {
            indices.emplace_back();
            for (const XFile* file : share)
                indices.back().push_back(indexOf(file));
        }
        EXPECT_EQ(indices, c.shares);
    }
}

TEST(RestoreRollback, OnlyOntoTheRunningInstallation)
{
    struct Case {
        const char* name;
        const wchar_t* destination;
        bool computer;
        bool recovery;
        bool rollback;
    };
    const std::vector<Case> cases = {
        {"drive restore onto the system drive", L"C:", false, false, true},
        {"folder on the system drive", L"C:\\Restore", false, false, false},
        {"another drive", L"D:", false, false, false},
        {"the system drive spelled in lower case", L"c:", false, false, false},
        {"computer restore", L"D:\\", true, false, true},
        {"computer restore in the recovery environment", L"C:\\", true, true, false},
        {"system drive in the recovery environment", L"C:", false, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsRollback(c.destination, L"C:\\", c.computer, c.recovery), c.rollback) << c.name;
}

// The free memory decides how many threads start, down to one, and every file is downloaded once.
TEST_F(RestoreFilesTest, StartsThreadsForTheInjectedFreeMemory)
{
    struct Case {
        uint64_t freeBytes;
        size_t threads;
    };
    for (const Case& c : std::vector<Case>{{2000000000ULL, 10}, {1050000000ULL, 8}, {350000000ULL, 1},
                                           {250000000ULL, 1}, {0, 1}}) {
        SCOPED_TRACE(c.freeBytes);
        NewJob();
        Files(20, 5);
        g_FreeBytes = c.freeBytes;
        std::atomic<size_t> started{0};
        SetDownloadThreadStarter([&started](unsigned(__stdcall * procedure)(void*), void* args) {
            ++started;
            return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, procedure, args, 0, nullptr));
        });
        Run(Step::Threads);
        EXPECT_EQ(started.load(), c.threads);
        EXPECT_EQ(Downloads().size(), 25u);
        EXPECT_EQ(DownloadedPaths().size(), 25u) << "each file once";
        EXPECT_EQ(job_->statistics.failed, 0);
    }
}

// The hive files of a rollback are skipped in the lists and downloaded last, by the job thread;
// without a rollback the hive file is an ordinary file of the lists.
TEST_F(RestoreFilesTest, HiveFilesComeLastOnTheJobThreadOnARollback)
{
    struct Case {
        const char* name;
        const wchar_t* systemDrive;
        const wchar_t* destination;
        bool computer;
        bool recovery;
        bool rollback;
    };
    const std::vector<Case> cases = {
        {"drive restore onto the system drive", L"I:\\", L"I:", false, false, true},
        {"drive restore onto another drive", L"C:\\", L"I:", false, false, false},
        {"computer restore", L"C:\\", L"I:\\", true, false, true},
        {"computer restore in the recovery environment", L"I:\\", L"I:\\", true, true, false},
    };
    for (const Step step : {Step::OneConnection, Step::Threads}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(NameOf(step)) + ": " + c.name);
            NewJob();
            Files(14, 3);
            AddHive();
            job_->restoreDestination = c.destination;
            job_->restoreFlags[kComputerRestoreFlag] = c.computer ? 1 : 0;
            g_Environment.systemDrive = c.systemDrive;
            g_Environment.peMode = c.recovery ? 1 : 0;
            const DWORD jobThread = Run(step);
            const std::vector<Download> downloads = Downloads();
            ASSERT_EQ(downloads.size(), 18u) << "every file, the hive once";
            EXPECT_EQ(DownloadedPaths().size(), 18u);
            const auto hive = std::find_if(downloads.begin(), downloads.end(),
                                           [this](const Download& d) { return d.path == HivePath(); });
            ASSERT_NE(hive, downloads.end());
            if (c.rollback) {
                EXPECT_EQ(hive, downloads.end() - 1) << "last";
                EXPECT_EQ(hive->thread, jobThread) << "by the job thread";
            } else {
                EXPECT_NE(hive, downloads.end() - 1) << "in list order";
            }
            if (step == Step::Threads) {
                for (auto at = downloads.begin(); at != downloads.end(); ++at) {
                    if (at != hive || !c.rollback) {
                        EXPECT_NE(at->thread, jobThread) << ToNarrow(at->path);
                    }
                }
            }
            EXPECT_EQ(job_->statistics.failed, 0);
            EXPECT_EQ(job_->statistics.dataBytesTotal[0], 14u * 100 + 3u * 10 + 7 + (c.rollback ? 7 : 0))
                << "the hive counted among the files and again as a hive file";
        }
    }
}

// Nothing missing or changed: the bar's maximum is 1 and it ends full; the step completes.
TEST_F(RestoreFilesTest, NothingToRestoreEndsWithAFullBar)
{
    for (const Step step : {Step::OneConnection, Step::Threads}) {
        SCOPED_TRACE(NameOf(step));
        NewJob();
        shell_.maximum.clear();
        shell_.position.clear();
        shell_.statusTexts.clear();
        Run(step);
        EXPECT_EQ(shell_.maximum, std::vector<uint64_t>{1});
        EXPECT_EQ(shell_.position, std::vector<uint64_t>{1});
        EXPECT_EQ(job_->statistics.dataObjectsTotal[0], 0);
        EXPECT_EQ(job_->statistics.dataBytesTotal[0], 0u);
        EXPECT_EQ(shell_.Completions(), 1u);
        EXPECT_TRUE(Downloads().empty());
    }
}

// A file the download can't restore is listed, the loop goes on, and the step does not claim
// completion.
TEST_F(RestoreFilesTest, EveryFileNotRestoredIsListedAndTheLoopGoesOn)
{
    for (const Step step : {Step::OneConnection, Step::Threads}) {
        SCOPED_TRACE(NameOf(step));
        NewJob();
        Files(12, 4);
        shell_.statusTexts.clear();
        const std::set<std::wstring> failing = {PathOf(L"m3"), PathOf(L"c1")};
        onDownload_ = [&failing](XFile*, const std::wstring& path) { return failing.count(path) != 0 ? 0 : 1; };
        Run(step);
        onDownload_ = nullptr;
        EXPECT_EQ(Downloads().size(), 16u) << "the loop went on";
        std::set<std::wstring> listed;
        for (const NotRestoredItem& item : job_->notRestored.Items())
            listed.insert(item.path);
        EXPECT_EQ(listed, failing);
        EXPECT_EQ(job_->statistics.failed, 0) << "the job's close fails it for the items listed";
        EXPECT_EQ(shell_.Completions(), 0u);
    }
}

// Names of one folder that the file system takes for one ("report", "REPORT"): the first in the
// folder keeps the name, whatever the lists' order; every later one, and every file below a
// directory whose name is a later one, is listed as not restored and never downloaded.
TEST_F(RestoreFilesTest, ALaterNameThatFoldsToAnEarlierOneIsNeverWritten)
{
    for (const Step step : {Step::OneConnection, Step::Threads}) {
        SCOPED_TRACE(NameOf(step));
        NewJob();
        XDir* docs = Dir(data_, L"docs");
        XDir* twin = Dir(data_, L"Docs");
        XFile* report = File(data_, L"report", 10);
        XFile* upper = File(data_, L"REPORT", 10);
        XFile* mixed = File(data_, L"Report", 10);
        XFile* likeFolder = File(data_, L"DOCS", 10);
        XFile* other = File(data_, L"reports", 10);
        XFile* inDocs = File(docs, L"a.txt", 10);
        XFile* inTwin = File(twin, L"a.txt", 10);
        job_->deletedFiles = {mixed, inTwin, upper, report};
        job_->filesToRestore = {likeFolder, inDocs, other};
        Run(step);
        EXPECT_EQ(DownloadedPaths(),
                  (std::set<std::wstring>{PathOf(L"report"), PathOf(L"reports"), PathOf(L"docs\\a.txt")}));
        std::set<std::wstring> listed;
        for (const NotRestoredItem& item : job_->notRestored.Items()) {
            EXPECT_EQ(item.reason, kFoldedNameReason) << ToNarrow(item.path);
            listed.insert(item.path);
        }
        std::set<std::wstring> expected;
        for (const XFile* file : {mixed, inTwin, upper, likeFolder}) {
            std::wstring path;
            NodePath(file, path);
            expected.insert(path);
        }
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(shell_.Completions(), 0u);
    }
}

// A folder where a file goes: without safe restore the file is listed ("a folder holds the name")
// and not downloaded; with it the download goes on (the placement moves the folder aside).
TEST_F(RestoreFilesTest, AFolderWhereAFileGoesIsListedUnlessSafeRestoreMovesIt)
{
    const uint8_t saved = g_Options.safeRestore;
    for (const Step step : {Step::OneConnection, Step::Threads}) {
        for (const bool safe : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(step)) + (safe ? ", safe restore" : ""));
            NewJob();
            Files(2, 0);
            CreateDirectoryW((root_ + L"\\data").c_str(), nullptr);
            ASSERT_TRUE(CreateDirectoryW(PathOf(L"m1").c_str(), nullptr) || FolderHoldsName(PathOf(L"m1")));
            g_Options.safeRestore = safe ? 1 : 0;
            Run(step);
            const std::set<std::wstring> downloaded =
                safe ? std::set<std::wstring>{PathOf(L"m0"), PathOf(L"m1")} : std::set<std::wstring>{PathOf(L"m0")};
            EXPECT_EQ(DownloadedPaths(), downloaded);
            const std::vector<NotRestoredItem> items = job_->notRestored.Items();
            ASSERT_EQ(items.size(), safe ? 0u : 1u);
            if (!safe) {
                EXPECT_EQ(items[0].path, PathOf(L"m1"));
                EXPECT_EQ(items[0].reason, kFolderHoldsName);
            }
        }
    }
    g_Options.safeRestore = saved;
}

// Before its first download the step removes what an earlier restore of this program left in the
// folders it restores into: its temporaries, the new files the scan found with such a name. One
// that waits to replace its file at the next start (the source of a pending rename) stays, as
// does every other new file.
TEST_F(RestoreFilesTest, SpentTemporariesGoButNeverOneThatWaitsForTheNextStart)
{
    for (const Step step : {Step::OneConnection, Step::Threads}) {
        SCOPED_TRACE(NameOf(step));
        NewJob();
        Files(1, 0);
        const std::wstring folder = root_ + L"\\data";
        CreateDirectoryW(folder.c_str(), nullptr);
        const std::vector<std::wstring> names = {L"~orvel-1a-1.part", L"~ORVEL-1A-2.PART", L"~orvel-1a-3.part",
                                                 L"notes.txt", L"~orvel-notes.txt"};
        for (const std::wstring& name : names) {
            ASSERT_TRUE(WriteFileBytes(folder + L"\\" + name, "left by an earlier restore"));
            job_->newFiles.push_back(job_->NewFile(data_, name.c_str())); // found by the scan, no node of the backup
        }
        SetFileAttributesW((folder + L"\\~ORVEL-1A-2.PART").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
        const std::wstring waiting = folder + L"\\~orvel-1a-3.part";
        ASSERT_TRUE(MoveFileExW(waiting.c_str(), (folder + L"\\busy.dll").c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT));
        Run(step);
        RemovePendingRenamesUnder(folder);
        EXPECT_EQ(Downloads().size(), 1u);
        EXPECT_FALSE(FileExists(folder + L"\\~orvel-1a-1.part"));
        EXPECT_FALSE(FileExists(folder + L"\\~ORVEL-1A-2.PART")) << "a read-only one too";
        EXPECT_TRUE(FileExists(waiting)) << "it holds restored bytes that wait for the next start";
        EXPECT_TRUE(FileExists(folder + L"\\notes.txt"));
        EXPECT_TRUE(FileExists(folder + L"\\~orvel-notes.txt"));
    }
}

// A pending rename names its source in any of the forms one file has: the native prefix, the
// volume's GUID path, another case. The restore's own drive-letter path matches each of them,
// so a temporary that waits for the next start is kept however it was registered.
TEST_F(RestoreFilesTest, ATemporaryRegisteredUnderItsVolumePathIsKept)
{
    const std::wstring folder = root_ + L"\\volume-forms";
    CreateDirectoryW(folder.c_str(), nullptr);
    wchar_t volume[MAX_PATH] = {};
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(root_.substr(0, 3).c_str(), volume, MAX_PATH));
    const std::wstring below = folder.substr(3);
    const std::wstring guid = std::wstring(volume).substr(4); // "Volume{...}\"
    const struct {
        const char* what;
        std::wstring registered;
    } cases[] = {
        {"the native drive-letter form", L"\\??\\" + folder + L"\\~orvel-2b-1.part"},
        {"the native form in another case", L"\\??\\" + FoldPathCase(folder) + L"\\~ORVEL-2B-1.PART"},
        {"the native volume form", L"\\??\\" + guid + below + L"\\~orvel-2b-1.part"},
        {"the volume form", L"\\\\?\\" + guid + below + L"\\~orvel-2b-1.part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring waiting = folder + L"\\~orvel-2b-1.part";
        ASSERT_TRUE(WriteFileBytes(waiting, "restored bytes that wait for the next start"));
        AddPendingRename(c.registered, L"!\\??\\" + folder + L"\\busy.dll");
        RemoveSpentTemporariesIn(folder, L"test");
        RemovePendingRenamesUnder(folder);
        EXPECT_TRUE(FileExists(waiting));
    }
    // And without a pending rename the same file is spent.
    RemoveSpentTemporariesIn(folder, L"test");
    EXPECT_FALSE(FileExists(folder + L"\\~orvel-2b-1.part"));
}

// A repository that can't be reached at all stops the step with a data failure.
TEST_F(RestoreFilesTest, NoRepositoryStopsTheStep)
{
    SetRestoreFileDownloader({});
    g_User.repositories = {"127.0.0.254"};
    for (const Step step : {Step::OneConnection, Step::Threads}) {
        SCOPED_TRACE(NameOf(step));
        NewJob();
        Files(12, 0);
        // Chunks the repository would have to send: one chunk each.
        for (XFile* file : job_->deletedFiles)
            file->sizeLow = 0;
        shell_.statusTexts.clear();
        g_FreeBytes = 300000000ULL;
        Run(step);
        EXPECT_EQ(job_->statistics.failed, 1);
        EXPECT_EQ(job_->statistics.result, JOB_DATA_UPLOAD_FAILED);
        // The loop stops at the first file, and lists it with every file it never got to.
        EXPECT_EQ(job_->notRestored.Count(), 12u);
        for (const NotRestoredItem& item : job_->notRestored.Items())
            EXPECT_EQ(item.reason, kRepositoryLost) << ToNarrow(item.path);
        EXPECT_EQ(shell_.Completions(), 0u);
    }
}

// A local repository that is there but whose key or user file went away refuses the step's
// connections: every file is listed with the file that is missing, not as a repository out of reach.
TEST_F(RestoreFilesTest, AFileGoneFromTheRepositoryIsNamed)
{
    SetRestoreFileDownloader({});
    const struct {
        std::wstring gone;
        Step step;
    } rows[] = {
        {L"E:\\VUVOZAVI\\RepKey.cfg", Step::OneConnection},
        {L"E:\\VUVOZAVI\\USER\\ALICE\\ALICE.usr", Step::Threads},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(ToNarrow(row.gone) + " " + NameOf(row.step));
        const std::wstring away = row.gone + L".away";
        ASSERT_TRUE(MoveFileW(row.gone.c_str(), away.c_str()));
        NewJob();
        Files(3, 0);
        for (XFile* file : job_->deletedFiles)
            file->sizeLow = 0;
        Run(row.step);
        ASSERT_TRUE(MoveFileW(away.c_str(), row.gone.c_str()));
        EXPECT_EQ(job_->statistics.result, JOB_DATA_UPLOAD_FAILED);
        EXPECT_EQ(job_->notRestored.Count(), 3u);
        for (const NotRestoredItem& item : job_->notRestored.Items())
            EXPECT_EQ(item.reason, L"the file " + row.gone + L" is missing from the repository") << ToNarrow(item.path);
    }
}

// The repository is lost after a few files: every file the step did not write is listed with the
// reason (the one in hand on each thread, the rest of every share or list, a rollback's hive files
// that come last), so that the list is exactly what is missing at the destination.
TEST_F(RestoreFilesTest, ARepositoryLostPartWayListsEveryFileNotWritten)
{
    for (const Step step : {Step::OneConnection, Step::Threads}) {
        for (const bool rollback : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(step)) + (rollback ? ", rollback" : ""));
            NewJob();
            Files(30, 8);
            if (rollback)
                AddHive();
            g_Environment.systemDrive = rollback ? L"I:\\" : L"C:\\";
            ASSERT_TRUE(CreateDirectoryW((root_ + L"\\data").c_str(), nullptr) || FolderHoldsName(root_ + L"\\data"));
            shell_.statusTexts.clear();
            std::atomic<int> written{0};
            std::atomic<bool> lost{false};
            // Five files come whole; then the repository is gone for every connection.
            SetRestoreFileDownloader([&](OpenSSL& connection, XFile* file, const std::wstring& folder) {
                if (lost.load()) {
                    connection.client = std::make_unique<OSSL>();
                    return 0;
                }
                if (!WriteFileBytes(folder + XWString(file->name), "restored"))
                    return 0;
                if (++written == 5)
                    lost = true;
                return 1;
            });
            Run(step);
            SetRestoreFileDownloader({});

            std::set<std::wstring> absent;
            for (const std::vector<XFile*>* list : {&job_->deletedFiles, &job_->filesToRestore})
                for (const XFile* file : *list) {
                    std::wstring path;
                    ASSERT_TRUE(RestoreTargetPath(*job_, file, path));
                    if (!FileExists(path))
                        absent.insert(path);
                }
            std::set<std::wstring> listed;
            for (const NotRestoredItem& item : job_->notRestored.Items()) {
                EXPECT_EQ(item.reason, kRepositoryLost) << ToNarrow(item.path);
                listed.insert(item.path);
            }
            EXPECT_GE(written.load(), 5);
            EXPECT_EQ(absent.size(), 38u + (rollback ? 1u : 0u) - static_cast<size_t>(written.load()));
            EXPECT_EQ(listed, absent);
            EXPECT_EQ(job_->notRestored.Count(), absent.size()) << "each listed once";
            EXPECT_EQ(job_->statistics.failed, 1);
            EXPECT_EQ(job_->statistics.result, JOB_DATA_UPLOAD_FAILED);
            EXPECT_EQ(shell_.Completions(), 0u);
            RemoveTree(root_ + L"\\data");
        }
    }
}

// A download thread that throws part way fails the job and lists the rest of its share, the file in
// hand included; the other threads list theirs: the list is what is missing at the destination.
TEST_F(RestoreFilesTest, AThreadThatThrowsListsWhatItsShareDidNotWrite)
{
    Files(30, 0);
    ASSERT_TRUE(CreateDirectoryW((root_ + L"\\data").c_str(), nullptr) || FolderHoldsName(root_ + L"\\data"));
    std::atomic<int> calls{0};
    SetRestoreFileDownloader([&calls](OpenSSL&, XFile* file, const std::wstring& folder) -> int {
        if (++calls == 3)
            throw std::runtime_error("download fault");
        return WriteFileBytes(folder + XWString(file->name), "restored") ? 1 : 0;
    });
    Run(Step::Threads);
    SetRestoreFileDownloader({});
    std::set<std::wstring> absent;
    for (const XFile* file : job_->deletedFiles) {
        std::wstring path;
        ASSERT_TRUE(RestoreTargetPath(*job_, file, path));
        if (!FileExists(path))
            absent.insert(path);
    }
    std::set<std::wstring> listed;
    for (const NotRestoredItem& item : job_->notRestored.Items()) {
        EXPECT_EQ(item.reason, L"a download thread stopped on an error") << ToNarrow(item.path);
        listed.insert(item.path);
    }
    EXPECT_FALSE(absent.empty());
    EXPECT_EQ(listed, absent);
    EXPECT_EQ(job_->notRestored.Count(), absent.size()) << "each listed once";
    EXPECT_EQ(job_->statistics.result, JOB_DATA_UPLOAD_FAILED);
    EXPECT_EQ(shell_.Completions(), 0u);
    RemoveTree(root_ + L"\\data");
}

// A thread that can't be started fails the job; the started ones are still waited for, each
// handle is closed after its wait, and no share leaks.
TEST_F(RestoreFilesTest, AThreadThatCannotStartFailsTheJob)
{
    Files(30, 0);
    std::mutex lock;
    std::vector<HANDLE> handles;
    std::atomic<int> calls{0};
    std::atomic<int> begun{0};
    SetDownloadThreadStarter([&](unsigned(__stdcall * procedure)(void*), void* args) -> HANDLE {
        if (++calls == 3) {
            // Once the first two threads are inside their first file.
            for (int wait = 0; wait < 1000 && begun < 2; ++wait)
                Sleep(10);
            return nullptr;
        }
        const HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, procedure, args, 0, nullptr));
        std::lock_guard<std::mutex> hold(lock);
        handles.push_back(thread);
        return thread;
    });
    // The first file of each started thread is slow: a step that returned before its threads
    // ended would miss their downloads.
    std::atomic<int> done{0};
    onDownload_ = [&done, &begun](XFile*, const std::wstring&) {
        ++begun;
        Sleep(300);
        ++done;
        return 1;
    };
    Run(Step::Threads);
    onDownload_ = nullptr;
    EXPECT_EQ(job_->statistics.failed, 1);
    EXPECT_EQ(job_->statistics.result, JOB_DATA_UPLOAD_FAILED);
    EXPECT_EQ(calls.load(), 10);
    const int afterReturn = done.load();
    EXPECT_GE(afterReturn, 2);
    Sleep(500);
    EXPECT_EQ(done.load(), afterReturn) << "every started thread ended before the step returned";
    EXPECT_EQ(static_cast<int>(Downloads().size()), afterReturn);
    // The share that never started and what the others did not get to: every file not written.
    EXPECT_EQ(static_cast<int>(job_->notRestored.Count()), 30 - afterReturn);
    for (const NotRestoredItem& item : job_->notRestored.Items())
        EXPECT_EQ(item.reason, L"a download thread could not be started") << ToNarrow(item.path);
    EXPECT_EQ(LiveDownloadArgs(), 0);
    for (const HANDLE thread : handles) {
        DWORD flags = 0;
        EXPECT_FALSE(GetHandleInformation(thread, &flags)) << "handle closed after its wait";
    }
    EXPECT_EQ(shell_.Completions(), 0u);
}

// The statistics entry the threads count into is made before the first of them starts.
TEST_F(RestoreFilesTest, StatisticsEntryExistsBeforeAnyThreadStarts)
{
    Files(11, 2);
    std::vector<int32_t> seenTotals;
    SetDownloadThreadStarter([&](unsigned(__stdcall * procedure)(void*), void* args) {
        const XRunStats& statistics = g_Inventory.load()->statistics;
        seenTotals.push_back(statistics.dataObjectsTotal.empty() ? -1 : statistics.dataObjectsTotal[0]);
        return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, procedure, args, 0, nullptr));
    });
    Run(Step::Threads);
    ASSERT_FALSE(seenTotals.empty());
    for (const int32_t total : seenTotals)
        EXPECT_EQ(total, 13);
    EXPECT_EQ(job_->statistics.dataBytesTotal[0], 11u * 100 + 2u * 10);
}

// The restored SYSTEM hive is prepared once, after the last file, in both steps; when that fails
// the hive is not restored and the step does not claim completion.
TEST_F(RestoreFilesTest, RestoredSystemHiveIsPreparedOnceAfterTheLastFile)
{
    for (const Step step : {Step::OneConnection, Step::Threads}) {
        for (const bool prepared : {true, false}) {
            SCOPED_TRACE(std::string(NameOf(step)) + (prepared ? ", prepared" : ", preparation fails"));
            NewJob();
            Files(12, 2);
            AddHive();
            g_Environment.systemDrive = L"I:\\";
            shell_.statusTexts.clear();
            std::atomic<int> preparations{0};
            std::atomic<size_t> downloadsBefore{0};
            HiveTools tools;
            tools.hiveFromFile = [](std::wstring, HKEY& root, std::wstring& key) {
                root = HKEY_LOCAL_MACHINE;
                key = L"SYSTEM";
                return true;
            };
            tools.replaceReg = [](HKEY, std::wstring, std::wstring, std::wstring) { return true; };
            tools.modifyRegistry = [&, prepared] {
                ++preparations;
                downloadsBefore = Downloads().size();
                return prepared;
            };
            HiveToolsScope scope(tools);
            // The hive's download finds the live hive in use and leaves it to the next start.
            onDownload_ = [this](XFile* file, const std::wstring& path) {
                if (file != hive_)
                    return 1;
                const std::wstring temporary = root_ + L"\\hive.part";
                if (!WriteFileBytes(temporary, "hive"))
                    return 0;
                return DeferReplacement(*file, temporary, path, false) == DeferOutcome::Registered ? 1 : 0;
            };
            Run(step);
            onDownload_ = nullptr;
            EXPECT_EQ(preparations.load(), 1);
            EXPECT_EQ(downloadsBefore.load(), 15u) << "after the last file";
            EXPECT_EQ(job_->notRestored.Count(), prepared ? 0u : 1u);
            EXPECT_EQ(shell_.Completions(), prepared ? 1u : 0u);
            DeleteFileW((root_ + L"\\hive.part").c_str());
        }
    }
}

// An abort while the threads run: each stops before its next file, and the job thread downloads
// no hive file.
TEST_F(RestoreFilesTest, AbortStopsEveryThreadBeforeItsNextFile)
{
    Files(40, 0);
    AddHive();
    g_Environment.systemDrive = L"I:\\";
    onDownload_ = [](XFile*, const std::wstring&) {
        g_Paused = 1;
        g_AbortRequested = 1;
        Sleep(50);
        return 1;
    };
    Run(Step::Threads);
    onDownload_ = nullptr;
    EXPECT_EQ(job_->statistics.result, JOB_ABORTED);
    EXPECT_LE(Downloads().size(), 10u) << "at most the file each thread had begun";
    EXPECT_EQ(DownloadedPaths().count(HivePath()), 0u);
    EXPECT_EQ(shell_.Completions(), 0u);
}

// Many files of one name restored at once never share a temporary file, in one folder or many.
TEST_F(RestoreFilesTest, TemporaryFilesOfOneNameAreNeverShared)
{
    std::vector<std::wstring> folders;
    for (int i = 0; i < 12; ++i) {
        folders.push_back(root_ + L"\\f" + std::to_wstring(i) + L"\\");
        ASSERT_TRUE(CreateDirectoryW(folders.back().c_str(), nullptr));
        ASSERT_TRUE(WriteFileBytes(folders.back() + L"desktop.ini", "old"));
    }
    std::mutex lock;
    std::vector<std::wstring> paths;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 24; ++i) {
                std::wstring path;
                ScopedHandle file(CreateRestoreTemporary(folders[(t + i) % 12] + L"desktop.ini", path));
                if (!file) {
                    ++failures;
                    continue;
                }
                std::lock_guard<std::mutex> hold(lock);
                paths.push_back(path);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(std::set<std::wstring>(paths.begin(), paths.end()).size(), paths.size()) << "no name given twice";
    for (const std::wstring& folder : folders)
        EXPECT_EQ(ReadFileBytes(folder + L"desktop.ini"), "old");
}

// A temporary name already taken, by a file of an earlier run or another process, is passed
// over: a download never writes into a file it did not create.
TEST_F(RestoreFilesTest, TemporaryFilesAreCreatedNeverTakenOver)
{
    const std::wstring destination = root_ + L"\\desktop.ini";
    std::wstring first;
    {
        ScopedHandle file(CreateRestoreTemporary(destination, first));
        ASSERT_TRUE(file);
    }
    // The names that follow: the same text with the next serial numbers.
    const size_t dash = first.rfind(L'-');
    ASSERT_NE(dash, std::wstring::npos);
    const unsigned long serial = std::wcstoul(first.c_str() + dash + 1, nullptr, 16);
    std::vector<std::wstring> taken;
    for (unsigned long next = serial + 1; next <= serial + 5; ++next) {
        wchar_t number[16];
        swprintf(number, 16, L"%lx", next);
        taken.push_back(first.substr(0, dash + 1) + number + L".part");
        ASSERT_TRUE(WriteFileBytes(taken.back(), "someone else's"));
    }
    std::wstring path;
    ScopedHandle file(CreateRestoreTemporary(destination, path));
    ASSERT_TRUE(file);
    EXPECT_EQ(std::find(taken.begin(), taken.end(), path), taken.end()) << ToNarrow(path);
    for (const std::wstring& name : taken)
        EXPECT_EQ(ReadFileBytes(name), "someone else's");
}

} // namespace
