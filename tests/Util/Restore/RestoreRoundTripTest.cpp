#include <gtest/gtest.h>

#include "Class/JobResult.h"
#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XRepWriterMarks.h"
#include "Base/UtcClock.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XString.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "tests/support/RecordingDialogs.h"
#include "Util/Restore/FilePlacement.h"
#include "SSL/ChunkFileCalls.h"
#include "SSL/LocalChunkWriter.h"
#include "SSL/OSSL.h"
#include "SSL/RestoredFilePort.h"
#include "Util/Backup/BackupJob.h"
#include "Base/JobFlags.h"
#include "Util/Jobs/JobPhases.h"
#include "Util/Jobs/JobRun.h"
#include "Class/JobState.h"
#include "Base/MemoryUsage.h"
#include "Util/Restore/RestoreDownloadThreads.h"
#include "Util/Restore/RestoreFileRules.h"
#include "Util/Restore/RestoreFinalizeBar.h"
#include "Base/ScopedHandle.h"
#include "Util/Restore/RestoreJob.h"
#include "Util/Restore/RestorePhases.h"
#include "Util/Restore/RestoreSummary.h"
#include "Util/Restore/RestoreUnwritten.h"
#include "Base/ShellPort.h"
#include "Base/TextConvert.h"
#include "tests/SSL/support/ChunkWriteFaults.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/SSL/support/UploadTree.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RecordingPages.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Restores of a backup made by the backup job from a folder on the drive letter I: (read as the
// volume "I:\"), to the local repository on E: and to the repository test server: into an empty
// folder and over a changed copy of the tree, over one connection and on ten download threads, and
// the faults of the download on the server.
namespace {

const char kLocal[] = "E:\\";

uint64_t g_FreeBytes = 2000000000ULL;

BOOL WINAPI InjectedMemoryStatus(MEMORYSTATUSEX* status)
{
    status->ullAvailPhys = g_FreeBytes;
    status->ullTotalPhys = g_FreeBytes;
    return TRUE;
}

EXECUTION_STATE WINAPI QuietExecutionState(EXECUTION_STATE)
{
    return ES_CONTINUOUS;
}

struct TreeFile {
    std::string bytes;
    DWORD attributes;
};
using Tree = std::map<std::wstring, TreeFile>;

// Nested folders, empty files, files over 10 MiB, read-only, hidden and system files, 8-bit and
// UTF-16 names, desktop.ini in twelve folders and more than ten files.
Tree BackedUpTree()
{
    Tree tree = {
        {L"empty.txt", {"", FILE_ATTRIBUTE_ARCHIVE}},
        {L"big.bin", {PseudoRandomBytes(11 * 1048576 + 17, 1), FILE_ATTRIBUTE_ARCHIVE}},
        {L"docs\\a.txt", {PseudoRandomBytes(3000, 2), FILE_ATTRIBUTE_ARCHIVE}},
        {L"docs\\b.txt", {PseudoRandomBytes(4000, 3), FILE_ATTRIBUTE_ARCHIVE}},
        {L"docs\\Report.doc", {PseudoRandomBytes(2500, 4), FILE_ATTRIBUTE_ARCHIVE}},
        {L"docs\\sub\\c.txt", {PseudoRandomBytes(700, 5), FILE_ATTRIBUTE_ARCHIVE}},
        {L"docs\\sub\\deeper\\zero", {"", FILE_ATTRIBUTE_ARCHIVE}},
        {L"docs\\readonly.txt", {PseudoRandomBytes(800, 6), FILE_ATTRIBUTE_READONLY}},
        {L"docs\\hidden.txt", {PseudoRandomBytes(900, 7), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE}},
        {L"docs\\system.dat", {PseudoRandomBytes(1000, 8), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE}},
        {L"caf\u00e9\\cr\u00e8me.txt", {PseudoRandomBytes(1200, 9), FILE_ATTRIBUTE_ARCHIVE}},
        {L"\u4e2d\u6587\\\u6587\u4ef6.txt", {PseudoRandomBytes(1300, 10), FILE_ATTRIBUTE_ARCHIVE}},
    };
    for (int i = 0; i < 12; ++i)
        tree[L"shelf\\s" + std::to_wstring(i) + L"\\desktop.ini"] = {
            "[.ShellClassInfo]\r\nIconIndex=" + std::to_string(i) + "\r\n",
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};
    return tree;
}

const wchar_t* const kEmptyFolders[] = {L"emptydir", L"docs\\sub\\hollow"};

std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void MakeFolders(const std::wstring& root, const std::wstring& relative)
{
    std::wstring path = root;
    size_t at = 0;
    while (at < relative.size()) {
        const size_t slash = relative.find(L'\\', at);
        const size_t end = slash == std::wstring::npos ? relative.size() : slash;
        path += L"\\" + relative.substr(at, end - at);
        CreateDirectoryW(path.c_str(), nullptr);
        at = end + 1;
    }
}

bool WriteTree(const std::wstring& root, const Tree& tree)
{
    for (const wchar_t* folder : kEmptyFolders)
        MakeFolders(root, folder);
    for (const auto& [name, file] : tree) {
        const std::wstring folder = FolderOf(name);
        if (!folder.empty())
            MakeFolders(root, folder);
        const std::wstring path = root + L"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!WriteFileBytes(path, file.bytes) || !SetFileAttributesW(path.c_str(), file.attributes))
            return false;
    }
    return true;
}

void MakeWritable(const std::wstring& root, const Tree& tree)
{
    for (const auto& entry : tree)
        SetFileAttributesW((root + L"\\" + entry.first).c_str(), FILE_ATTRIBUTE_NORMAL);
}

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Records what the restore tells the status line; runs a test's action on each progress line of
// a file's download.
class RecordingShell final : public ShellPort {
public:
    void ProgressLine(const wchar_t* text, int64_t phase, bool) override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            progressLines.emplace_back(phase, text != nullptr ? text : L"");
        }
        if (std::wstring(text).find(L"\n") == std::wstring::npos)
            return;
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> hold(lock);
            action = onFileLine;
        }
        if (action)
            action();
    }
    void StatusText(const wchar_t* text) override
    {
        std::lock_guard<std::mutex> hold(lock);
        statusTexts.push_back(text);
    }
    void ProgressExplanation(const wchar_t* text) override
    {
        std::lock_guard<std::mutex> hold(lock);
        explanations.push_back(text != nullptr ? text : L"");
    }
    void Bar(ProgressBar, BarCommand, uint64_t) override {}
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }

    std::vector<std::pair<int64_t, std::wstring>> ProgressLines()
    {
        std::lock_guard<std::mutex> hold(lock);
        return progressLines;
    }
    std::vector<std::wstring> Explanations()
    {
        std::lock_guard<std::mutex> hold(lock);
        return explanations;
    }

    size_t Completions()
    {
        std::lock_guard<std::mutex> hold(lock);
        return static_cast<size_t>(
            std::count(statusTexts.begin(), statusTexts.end(), L"Files Restore Completed Successfully!"));
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock);
        statusTexts.clear();
        progressLines.clear();
        explanations.clear();
        onFileLine = nullptr;
    }

    std::mutex lock;
    std::vector<std::wstring> statusTexts;
    std::vector<std::pair<int64_t, std::wstring>> progressLines;
    std::vector<std::wstring> explanations;
    std::function<void()> onFileLine;
};

// The job state as the summary found it.
struct Outcome {
    bool summarized = false;
    uint8_t failed = 0;
    int32_t result = 0;
    std::vector<std::wstring> notRestored;
    std::vector<std::wstring> reasons;
    int liveShares = -1;
    int32_t objectsTotal = 0;
    int32_t objectsDone = 0;
    uint64_t bytesTotal = 0;
    uint64_t bytesDone = 0;
    // The summary's text.
    std::wstring summary;
};

// The names of the files below `folder`, at any depth.
void CollectNames(const std::wstring& folder, std::set<std::wstring>& names)
{
    for (const std::wstring& name : ListNames(folder)) {
        const std::wstring path = folder + L"\\" + name;
        if ((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0)
            CollectNames(path, names);
        else
            names.insert(name);
    }
}

// The logs (every "*.log") below `folder`, at any depth.
void CollectLogs(const std::wstring& folder, std::vector<std::wstring>& logs)
{
    for (const std::wstring& name : ListNames(folder)) {
        const std::wstring path = folder + L"\\" + name;
        if ((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0)
            CollectLogs(path, logs);
        else if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".log") == 0)
            logs.push_back(path);
    }
}

enum class Repository { Local, Server };
enum class Kind { Folder, Drive };

// The user, the options and the flags every restore of these tests runs with.
void SetRestoreGlobals()
{
    g_User.name = "ALICE";
    g_User.password = "secret";
    g_User.loggedIn = 1;
    g_User.phraseMd5Hex.clear();
    g_Options.autoLogin = 0;
    g_Options.privateKeyEncryption = 0;
    g_Options.safeRestore = 1;
    g_Options.deleteNewFiles = 0;
    g_Options.multipleUploadThreads = 1;
    g_Options.backupDrives = {L"I:\\"};
    g_Cache.ready = 1;
    g_Paused = 0;
    g_AbortRequested = 0;
}

// A fresh job state holding the backup named `name` (the newest when it is empty), as the restore
// explorer loads it.
bool LoadBackup(std::shared_ptr<XInventory>& job, const std::wstring& name)
{
    ReplaceInventory(std::make_shared<XInventory>());
    if (!(name.empty() ? LoadNewestInventory() : g_Inventory.load()->FLoadB(name)))
        return false;
    job = HoldInventory();
    return job != nullptr && job->firstVolume != nullptr && job->firstVolume->root != nullptr;
}

// One restore with the product's steps; the destination's shadow copy is the live folder, and
// nothing is read back from the backed-up tree: every byte comes from the repository. `job`
// receives the job state; `inventoryName` names the backup (the newest when it is empty).
Outcome RunRestore(Kind kind, const std::wstring& destination, bool threads, std::shared_ptr<XInventory>& job,
                   const std::wstring& inventoryName = std::wstring())
{
    Outcome outcome;
    if (!LoadBackup(job, inventoryName)) {
        ADD_FAILURE() << "the backup could not be loaded";
        return outcome;
    }
    g_Options.multipleUploadThreads = threads ? 1 : 0;
    XDrive* drive = job->firstVolume;
    job->restoreFlags[kComputerRestoreFlag] = 0;
    job->restoreFlags[kDriveRestoreFlag] = kind == Kind::Drive ? 1 : 0;
    RestorePhases phases = DefaultRestorePhases();
    phases.shadowCopy = [kind, destination] {
        XInventory& state = *g_Inventory;
        XDrive* volume = state.firstVolume;
        volume->shadowPath = PackXString(L"I:\\nowhere", *state.pool);
        const std::wstring scan = kind == Kind::Drive ? destination : std::wstring(L"I:\\");
        volume->restoreScanPath = PackXString(scan.c_str(), *state.pool);
        volume->restoreName = PackXString((kind == Kind::Drive ? destination + L"\\" : scan).c_str(), *state.pool);
    };
    phases.releaseShadowCopies = [] {};
    phases.summary = [&outcome] {
        const XInventory& state = *g_Inventory;
        outcome.summarized = true;
        outcome.failed = state.statistics.failed;
        outcome.result = state.statistics.result;
        for (const NotRestoredItem& item : state.notRestored.Items()) {
            outcome.notRestored.push_back(item.path);
            outcome.reasons.push_back(item.reason);
        }
        outcome.liveShares = LiveDownloadArgs();
        outcome.summary = SummarizeRestore(state).text;
        if (!state.statistics.dataObjectsTotal.empty()) {
            outcome.objectsTotal = state.statistics.dataObjectsTotal[0];
            outcome.objectsDone = state.statistics.dataObjectsDone[0];
            outcome.bytesTotal = state.statistics.dataBytesTotal[0];
            outcome.bytesDone = state.statistics.dataBytesDone[0];
        }
    };
    SetRestorePhases(phases);
    void* root = kind == Kind::Drive ? static_cast<void*>(drive) : static_cast<void*>(drive->root);
    auto* args = new RestoreDirArgs{{root}, {destination + L"\\"}};
    std::thread thread([args] { StartRestoreDir(args); });
    thread.join();
    SetRestorePhases(DefaultRestorePhases());
    EXPECT_TRUE(outcome.summarized);
    return outcome;
}

// The backup job over the tree in `tree` (a folder on I:) to `repositories`; the shadow copy is the
// live tree (the volume's read path is the tree's folder). True when it completed.
bool RunBackup(const std::wstring& tree, const std::vector<std::string>& repositories)
{
    g_User.repositories = repositories;
    g_User.repositoryKeys.assign(repositories.size(), "");
    g_Environment.historyFolders.assign(repositories.size(), L"");
    g_Environment.currentDestination = 0;
    g_User.UpdateEnv();
    BackupPhases phases = DefaultBackupPhases();
    phases.shadowCopy = [tree] {
        XInventory* job = g_Inventory;
        job->FindOrAddVolume(L"I:\\", tree);
        job->sourceDriveNames = {L"I:\\"};
        job->runVolumes = {L"I:\\"};
    };
    phases.releaseShadowCopies = [] { GetLocalTime(&g_Inventory.load()->statistics.runEnd); };
    phases.readHiveList = [] {};
    bool completed = false;
    phases.summary = [&completed] {
        const XInventory& job = *g_Inventory;
        completed = job.statistics.failed == 0;
    };
    SetBackupPhases(phases);
    std::thread job([] { StartBackup(); });
    job.join();
    SetBackupPhases(DefaultBackupPhases());
    return completed;
}

// Where the child that the test kills restores to, and the history folder of the backup it loads.
constexpr wchar_t kKilledDestination[] = L"ORVEL_KILLED_RESTORE_TO";
constexpr wchar_t kKilledHistory[] = L"ORVEL_KILLED_RESTORE_HISTORY";

std::wstring Environment(const wchar_t* name)
{
    wchar_t value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// A second program that restores the backup from the test server on ten threads, as the parent
// test's fixture would, until the test ends it part way.
ORVEL_TEST_CHILD(KilledRestore)
{
    SetRestoreGlobals();
    g_SetThreadExecutionState = QuietExecutionState;
    MemoryStatusScope memory(InjectedMemoryStatus);
    ResetPageSwitchStandIns(true);
    RepoServer server;
    g_User.repositories = {server.Address()};
    g_User.repositoryKeys = {""};
    g_Environment.historyFolders = {Environment(kKilledHistory)};
    g_Environment.currentDestination = 0;
    std::shared_ptr<XInventory> job;
    const Outcome outcome = RunRestore(Kind::Folder, Environment(kKilledDestination), true, job);
    return outcome.summarized ? 0 : 1;
}

// The chunk writes' temporaries and the chunk files below a repository's DATA folder `folder`.
void ListChunkFiles(const std::wstring& folder, std::vector<std::wstring>& temporaries,
                    std::vector<std::wstring>& chunks, int depth = 0)
{
    for (const std::wstring& name : ListNames(folder)) {
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = folder + L"\\" + name;
        if ((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0)
            ListChunkFiles(path, temporaries, chunks, depth + 1);
        else if (name.rfind(L"~upload-", 0) == 0)
            temporaries.push_back(path);
        else if (depth == 3)
            chunks.push_back(path);
    }
}

// The tree the child that the test kills backs up.
constexpr wchar_t kKilledBackupSource[] = L"ORVEL_KILLED_BACKUP_SOURCE";

// A second program that backs the tree up to the local repository on one upload thread, as the
// parent test's fixture would, until its second batch of chunk files is flushed and waits for its
// names: the first rename of that batch never returns, and the test ends the process there. The
// file "placing" in its working folder tells the test it got there.
ORVEL_TEST_CHILD(KilledBackup)
{
    SetRestoreGlobals();
    g_Options.multipleUploadThreads = 0;
    g_SetThreadExecutionState = QuietExecutionState;
    MemoryStatusScope memory(InjectedMemoryStatus);
    ResetPageSwitchStandIns(true);
    ChunkFileCalls calls = SystemChunkFileCalls();
    auto places = std::make_shared<std::atomic<size_t>>(0);
    const auto place = calls.place;
    calls.place = [place, places](HANDLE file, const std::wstring& target) {
        if (++*places > LocalChunkWriter::kBatch) {
            WriteFileBytes(CurrentDirectory() + L"\\placing", "");
            Sleep(INFINITE);
        }
        return place(file, target);
    };
    SetChunkFileCalls(calls);
    RunBackup(Environment(kKilledBackupSource), {kLocal});
    return 1;
}

class RestoreRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server_.Available())
            GTEST_SKIP() << "no repository test server";
        ASSERT_NE(GetFileAttributesW(L"I:\\"), INVALID_FILE_ATTRIBUTES) << "drive I: of the test's fixture";
        SetRestoreGlobals();
        savedExecution_ = g_SetThreadExecutionState;
        g_SetThreadExecutionState = QuietExecutionState;
        memory_ = std::make_unique<MemoryStatusScope>(InjectedMemoryStatus);
        SetReplaceRetryTiming(2, 50);
        InstallShellPort(&shell_);
        ResetPageSwitchStandIns(true);
        tree_ = BackedUpTree();
        if (!BackedUp()) {
            ASSERT_TRUE(BackUp()) << "the backup the restores start from";
        }
        UseRepository(Repository::Local);
    }
    void TearDown() override
    {
        InstallShellPort(nullptr);
        SetRestorePhases(DefaultRestorePhases());
        SetBackupPhases(DefaultBackupPhases());
        SetReplaceRetryTiming(10, 1000);
        memory_.reset();
        if (savedExecution_ != nullptr)
            g_SetThreadExecutionState = savedExecution_;
        g_User.loggedIn = 0;
        g_Paused = 0;
        g_AbortRequested = 0;
        g_Options.deleteNewFiles = 0;
        ResetPageSwitchStandIns();
        ReplaceInventory(std::make_shared<XInventory>());
    }

    static bool& BackedUp()
    {
        static bool done = false;
        return done;
    }
    static std::wstring& Source()
    {
        static std::wstring folder;
        return folder;
    }

    // One backup by the backup job of the tree to both repositories; the shadow copy is the live
    // tree (the volume's read path is the tree's folder).
    bool BackUp()
    {
        if (!FreshRepositories())
            return false;
        const bool completed = RunBackupJob();
        historyFolders_() = g_Environment.historyFolders;
        BackedUp() = completed;
        return completed;
    }
    // The tree written anew in Source(), both repositories emptied (the user made again in the
    // local one) and no inventory of theirs in the history folders.
    bool FreshRepositories()
    {
        Source() = TestDriveFolder(L'I', L"tree");
        if (Source().empty() || !WriteTree(Source(), tree_))
            return false;
        RemoveTree(L"E:\\VUVOZAVI");
        server_.Reset();
        server_.User("alice", "secret");
        server_.ClearStore("ALICE");
        g_User.repositoryText = std::string(kLocal) + " " + server_.Address();
        g_User.repositories = {kLocal, server_.Address()};
        g_User.repositoryKeys = {"", ""};
        g_Environment.historyFolders.assign(2, L"");
        g_Environment.currentDestination = 0;
        DialogScript yes;
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        {
            OSSL client;
            client.Connect(kLocal, "ALICE", "secret");
        }
        ScriptDialogs(DialogScript());
        g_User.repositories = {kLocal, server_.Address()};
        g_User.repositoryKeys = {"", ""};
        g_Environment.historyFolders.assign(2, L"");
        g_User.UpdateEnv();
        for (const std::wstring& history : g_Environment.historyFolders)
            for (const std::wstring& name : ListNames(history, L"*.zip"))
                DeleteFileW((history + name).c_str());
        return true;
    }
    // The backup job over the tree in Source() to both repositories; true when it completed.
    bool RunBackupJob() { return RunBackup(Source(), {kLocal, server_.Address()}); }
    static std::vector<std::wstring>& historyFolders_()
    {
        static std::vector<std::wstring> folders;
        return folders;
    }

    // Restores come from one repository; the loaded backup is its newest validated inventory.
    void UseRepository(Repository repository)
    {
        g_User.repositories = {repository == Repository::Local ? std::string(kLocal) : server_.Address()};
        g_User.repositoryKeys = {""};
        g_Environment.historyFolders = {historyFolders_()[0]};
        g_Environment.currentDestination = 0;
    }
    // One restore with the product's steps (see RunRestore), of the backup named by inventoryName_
    // (the newest when it is empty).
    Outcome Restore(Kind kind, const std::wstring& destination, bool threads)
    {
        return RunRestore(kind, destination, threads, job_, inventoryName_);
    }

    // Every backed-up file byte for byte, with the backup's last-write time and attributes, and the
    // empty folders.
    void ExpectTree(const std::wstring& root, const std::set<std::wstring>& except = {})
    {
        for (const auto& [name, file] : tree_) {
            if (except.count(name) != 0)
                continue;
            SCOPED_TRACE(ToNarrow(name));
            const std::wstring path = root + L"\\" + name;
            EXPECT_TRUE(ReadFileBytes(path) == file.bytes);
            WIN32_FILE_ATTRIBUTE_DATA original = {}, restored = {};
            ASSERT_TRUE(GetFileAttributesExW((Source() + L"\\" + name).c_str(), GetFileExInfoStandard, &original));
            ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &restored));
            EXPECT_EQ(CompareFileTime(&original.ftLastWriteTime, &restored.ftLastWriteTime), 0);
            EXPECT_EQ(restored.dwFileAttributes & kKeptAttributes, original.dwFileAttributes & kKeptAttributes);
        }
        for (const wchar_t* folder : kEmptyFolders) {
            const DWORD attributes = GetFileAttributesW((root + L"\\" + folder).c_str());
            EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                << ToNarrow(folder);
        }
    }
    // Gives each file of the tree below `root` the last-write time of the backed-up one.
    void CopyTimes(const std::wstring& root) const
    {
        for (const auto& entry : tree_) {
            WIN32_FILE_ATTRIBUTE_DATA original = {};
            const std::wstring path = root + L"\\" + entry.first;
            if (!GetFileAttributesExW((Source() + L"\\" + entry.first).c_str(), GetFileExInfoStandard, &original))
                continue;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            SetFileTime(file, nullptr, nullptr, &original.ftLastWriteTime);
            CloseHandle(file);
            SetFileAttributesW(path.c_str(), entry.second.attributes);
        }
    }
    // Every file below `root`, by its path below it.
    static std::set<std::wstring> FileNamesBelow(const std::wstring& root, const std::wstring& prefix = L"")
    {
        std::set<std::wstring> files;
        for (const std::wstring& name : ListNames(root)) {
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = root + L"\\" + name;
            if ((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                const std::set<std::wstring> below = FileNamesBelow(path, prefix + name + L"\\");
                files.insert(below.begin(), below.end());
            } else {
                files.insert(prefix + name);
            }
        }
        return files;
    }
    // No temporary file of a download stays anywhere below `root`.
    static size_t Leftovers(const std::wstring& root)
    {
        size_t count = 0;
        for (const std::wstring& name : ListNames(root)) {
            const std::wstring path = root + L"\\" + name;
            if ((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0)
                count += Leftovers(path);
            else if (name.rfind(L"~orvel-", 0) == 0)
                ++count;
        }
        return count;
    }

    static void ExpectCompleted(const Outcome& outcome, RecordingShell& shell)
    {
        EXPECT_EQ(outcome.failed, 0);
        EXPECT_EQ(outcome.result, JOB_OK);
        EXPECT_TRUE(outcome.notRestored.empty()) << ToNarrow(outcome.notRestored.empty() ? L"" : outcome.notRestored[0]);
        EXPECT_EQ(outcome.liveShares, 0);
        EXPECT_EQ(outcome.objectsDone, outcome.objectsTotal) << "every file counted";
        EXPECT_EQ(outcome.bytesDone, outcome.bytesTotal) << "every byte counted";
        EXPECT_EQ(shell.Completions(), 1u);
    }

    std::wstring Destination(const std::wstring& name)
    {
        const std::wstring folder = L"I:\\rt-" + name;
        MakeWritable(folder, tree_);
        RemoveTree(folder);
        return folder;
    }

    // The digest of the first chunk of a backed-up file, as the repository names it.
    std::string DigestOf(const std::wstring& name) const
    {
        return Md5Text(tree_.at(name).bytes.substr(0, std::min<size_t>(tree_.at(name).bytes.size(), 10485760)));
    }

    // Every file of `tree` below `root`, byte for byte, and no other file.
    static void ExpectBytes(const std::wstring& root, const Tree& tree)
    {
        for (const auto& [name, file] : tree) {
            SCOPED_TRACE(ToNarrow(name));
            EXPECT_TRUE(ReadFileBytes(root + L"\\" + name) == file.bytes);
        }
        EXPECT_EQ(FilesBelow(root), tree.size());
    }
    static size_t FilesBelow(const std::wstring& root)
    {
        size_t count = 0;
        for (const std::wstring& name : ListNames(root)) {
            const std::wstring path = root + L"\\" + name;
            count += (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FilesBelow(path) : 1;
        }
        return count;
    }

    RepoServer server_;
    // The inventory the restores load from the history folder; empty: the newest.
    std::wstring inventoryName_;
    RecordingShell shell_;
    std::unique_ptr<MemoryStatusScope> memory_;
    std::shared_ptr<XInventory> job_;
    Tree tree_;
    ExecutionStateCall savedExecution_ = nullptr;
};

struct RoundTripRow {
    Repository repository;
    bool threads;
};

std::string RowName(const RoundTripRow& row)
{
    return std::string(row.repository == Repository::Local ? "local repository" : "test server") +
           (row.threads ? ", ten threads" : ", one connection");
}

const RoundTripRow kRows[] = {
    {Repository::Local, false},
    {Repository::Local, true},
    {Repository::Server, false},
    {Repository::Server, true},
};

// (a) A folder restore into an empty folder brings back every file, byte for byte, and the empty
// folders.
TEST_F(RestoreRoundTripTest, FolderRestoreIntoAnEmptyFolder)
{
    for (const RoundTripRow& row : kRows) {
        SCOPED_TRACE(RowName(row));
        UseRepository(row.repository);
        shell_.Clear();
        const std::wstring destination =
            Destination(std::wstring(L"folder-") + (row.repository == Repository::Local ? L"l" : L"s") +
                        (row.threads ? L"10" : L"1"));
        const Outcome outcome = Restore(Kind::Folder, destination, row.threads);
        ExpectCompleted(outcome, shell_);
        EXPECT_EQ(outcome.objectsTotal, static_cast<int32_t>(tree_.size()));
        ExpectTree(destination);
        EXPECT_EQ(Leftovers(destination), 0u);
    }
}

// The Progress page follows the restore's own steps: once its files download, no line goes to the
// Analyze step (the verification of each placed file, with detailed logging, included), so the
// page shows the restore's figures; and each step after the analysis gives its own explanation.
TEST_F(RestoreRoundTripTest, TheProgressPageFollowsTheRestoresOwnSteps)
{
    UseRepository(Repository::Local);
    shell_.Clear();
    g_Options.debugLogging = 1;
    const Outcome outcome = Restore(Kind::Folder, Destination(L"steps"), false);
    g_Options.debugLogging = 0;
    ExpectCompleted(outcome, shell_);
    const auto lines = shell_.ProgressLines();
    const auto data = std::find(lines.begin(), lines.end(), std::make_pair(int64_t{3}, std::wstring(L"Restoring Data...")));
    ASSERT_NE(data, lines.end());
    bool verified = false;
    for (auto line = data; line != lines.end(); ++line) {
        EXPECT_NE(line->first, 1) << ToNarrow(line->second);
        verified = verified || line->second == L"Verifying...";
    }
    EXPECT_TRUE(verified) << "the large file's verification posted its line";
    const std::vector<std::wstring> explanations = shell_.Explanations();
    const std::vector<std::wstring> expected = {L"Explanation: Analyze will identify all of the Existing Data.",
                                                kRestoreDataExplanation, kFinalizeExplanation};
    std::vector<std::wstring> steps;
    for (const std::wstring& text : explanations)
        if (steps.empty() || steps.back() != text)
            steps.push_back(text);
    ASSERT_GE(steps.size(), expected.size());
    EXPECT_EQ(std::vector<std::wstring>(steps.end() - 3, steps.end()), expected);
}

// (b) A drive restore over a changed copy of the tree: files changed at the same size and at
// another size, files deleted, a file new since the backup, a "report.doc" in place of the
// backup's "Report.doc", a safe-restore copy of an earlier restore. With safe restore on, the
// changed files' old versions stay beside them; new files stay while delete-new-files is off and go
// when it is on, never the safe-restore copies or the restored file beside its case twin.
TEST_F(RestoreRoundTripTest, DriveRestoreOverAChangedTree)
{
    for (const RoundTripRow& row : kRows) {
        SCOPED_TRACE(RowName(row));
        UseRepository(row.repository);
        shell_.Clear();
        const std::wstring destination =
            Destination(std::wstring(L"drive-") + (row.repository == Repository::Local ? L"l" : L"s") +
                        (row.threads ? L"10" : L"1"));
        ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
        ASSERT_TRUE(WriteTree(destination, tree_));
        // The copy is the backed-up tree as it was: its files carry the backup's times.
        CopyTimes(destination);
        std::string sameSize = tree_.at(L"docs\\a.txt").bytes;
        sameSize[10] ^= 0x55;
        const std::string otherSize = "shorter";
        ASSERT_TRUE(WriteFileBytes(destination + L"\\docs\\a.txt", sameSize));
        ASSERT_TRUE(WriteFileBytes(destination + L"\\docs\\b.txt", otherSize));
        ASSERT_TRUE(DeleteFileW((destination + L"\\docs\\sub\\c.txt").c_str()));
        ASSERT_TRUE(DeleteFileW((destination + L"\\big.bin").c_str()));
        // Enough files for the download threads: more than ten missing or changed.
        for (int i = 0; i < 8; ++i) {
            const std::wstring ini = destination + L"\\shelf\\s" + std::to_wstring(i) + L"\\desktop.ini";
            SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
            ASSERT_TRUE(DeleteFileW(ini.c_str()));
        }
        RemoveTree(destination + L"\\shelf\\s9");
        ASSERT_TRUE(WriteFileBytes(destination + L"\\docs\\new.txt", "new since the backup"));
        ASSERT_TRUE(DeleteFileW((destination + L"\\docs\\Report.doc").c_str()));
        ASSERT_TRUE(WriteFileBytes(destination + L"\\docs\\report.doc", "the case twin"));
        ASSERT_TRUE(WriteFileBytes(destination + L"\\docs\\old.ORVEL.1.txt", "an earlier restore's copy"));
        RemoveTree(destination + L"\\emptydir");
        // The scan trusts time stamps: the changed files are a minute younger than the backup's.
        for (const wchar_t* name : {L"docs\\a.txt", L"docs\\b.txt"}) {
            HANDLE file = CreateFileW((destination + L"\\" + name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            FILETIME later = {};
            GetSystemTimeAsFileTime(&later);
            SetFileTime(file, nullptr, nullptr, &later);
            CloseHandle(file);
        }

        const Outcome outcome = Restore(Kind::Drive, destination, row.threads);
        ExpectCompleted(outcome, shell_);
        EXPECT_GT(outcome.objectsTotal, 10) << "the download threads take it";
        ExpectTree(destination);
        EXPECT_EQ(ReadFileBytes(destination + L"\\docs\\a.ORVEL.1.txt"), sameSize) << "old version kept";
        EXPECT_EQ(ReadFileBytes(destination + L"\\docs\\b.ORVEL.1.txt"), otherSize) << "old version kept";
        EXPECT_EQ(ReadFileBytes(destination + L"\\docs\\new.txt"), "new since the backup");
        EXPECT_EQ(ReadFileBytes(destination + L"\\docs\\old.ORVEL.1.txt"), "an earlier restore's copy");
        EXPECT_EQ(Leftovers(destination), 0u);

        // Delete-new-files on: the new file goes, never the safe-restore copies or a restored file.
        g_Options.deleteNewFiles = 1;
        ASSERT_TRUE(WriteFileBytes(destination + L"\\docs\\report.doc", "the case twin again"));
        shell_.Clear();
        const Outcome again = Restore(Kind::Drive, destination, row.threads);
        g_Options.deleteNewFiles = 0;
        EXPECT_EQ(again.result, JOB_OK);
        EXPECT_EQ(GetFileAttributesW((destination + L"\\docs\\new.txt").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(ReadFileBytes(destination + L"\\docs\\old.ORVEL.1.txt"), "an earlier restore's copy");
        EXPECT_EQ(ReadFileBytes(destination + L"\\docs\\a.ORVEL.1.txt"), sameSize);
        ExpectTree(destination);
    }
}

// A chunk the server answers with other bytes every time: that file is not restored and leaves
// no partial file; every other file is restored; the restore fails with a data failure and
// never reads as completed.
TEST_F(RestoreRoundTripTest, AChunkWithAWrongDigestFailsOnlyItsFile)
{
    for (const bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "ten threads" : "one connection");
        UseRepository(Repository::Server);
        shell_.Clear();
        server_.Reset();
        server_.User("alice", "secret");
        server_.Knob("filedata_wrong_chunk", DigestOf(L"docs\\b.txt"));
        const std::wstring destination = Destination(threads ? L"wrong-10" : L"wrong-1");
        const Outcome outcome = Restore(Kind::Folder, destination, threads);
        server_.Reset();
        server_.User("alice", "secret");
        EXPECT_EQ(outcome.failed, 1);
        EXPECT_EQ(outcome.result, JOB_DATA_UPLOAD_FAILED);
        ASSERT_EQ(outcome.notRestored.size(), 1u);
        EXPECT_EQ(outcome.notRestored[0], destination + L"\\docs\\b.txt");
        EXPECT_EQ(GetFileAttributesW((destination + L"\\docs\\b.txt").c_str()), INVALID_FILE_ATTRIBUTES)
            << "no partial file";
        EXPECT_EQ(Leftovers(destination), 0u);
        ExpectTree(destination, {L"docs\\b.txt"});
        EXPECT_EQ(shell_.Completions(), 0u);
        EXPECT_EQ(outcome.liveShares, 0);
    }
}

// A chunk file gone from the local repository, which is still there: that file is listed as its data
// missing from the repository, not as a failed download, and the summary says so instead of
// blaming the internet; every other file is restored.
TEST_F(RestoreRoundTripTest, AChunkGoneFromTheLocalRepositoryIsDataMissing)
{
    const std::wstring hex = ToWide(DigestOf(L"docs\\b.txt"));
    const std::wstring chunk = std::wstring(ToWide(kLocal)) + L"VUVOZAVI\\DATA\\" + hex.substr(0, 1) + L"\\" +
                               hex.substr(1, 1) + L"\\" + hex.substr(2, 1) + L"\\" + hex + L".zip";
    const std::wstring aside = chunk + L".aside";
    ASSERT_TRUE(MoveFileW(chunk.c_str(), aside.c_str())) << ToNarrow(chunk);
    for (const bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "ten threads" : "one connection");
        UseRepository(Repository::Local);
        shell_.Clear();
        const std::wstring destination = Destination(threads ? L"gone-10" : L"gone-1");
        const Outcome outcome = Restore(Kind::Folder, destination, threads);
        EXPECT_EQ(outcome.result, JOB_DATA_UPLOAD_FAILED);
        ASSERT_EQ(outcome.notRestored.size(), 1u);
        EXPECT_EQ(outcome.notRestored[0], destination + L"\\docs\\b.txt");
        EXPECT_EQ(outcome.reasons[0], kDataMissing);
        EXPECT_EQ(outcome.summary, L"\nRestore did NOT complete successfully\n"
                                   L"    The Restore could not restore every file from the local repository:\n"
                                   L"       " + destination + L"\\docs\\b.txt: its data is missing from the repository\n"
                                   L"    1 files or folders could not be restored (see the restore log)\n");
        ExpectTree(destination, {L"docs\\b.txt"});
    }
    ASSERT_TRUE(MoveFileW(aside.c_str(), chunk.c_str()));
}

// A session dropped once in the middle of a chunk's payload: the download goes on over a new one.
TEST_F(RestoreRoundTripTest, AConnectionDroppedOnceMidPayloadIsRestored)
{
    for (const bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "ten threads" : "one connection");
        UseRepository(Repository::Server);
        shell_.Clear();
        server_.Reset();
        server_.User("alice", "secret");
        server_.Knob("filedata_drop", "1");
        const std::wstring destination = Destination(threads ? L"drop-10" : L"drop-1");
        const Outcome outcome = Restore(Kind::Folder, destination, threads);
        server_.Reset();
        server_.User("alice", "secret");
        ExpectCompleted(outcome, shell_);
        ExpectTree(destination);
        EXPECT_EQ(Leftovers(destination), 0u);
    }
}

// The repository goes away part way (the test server stops; the local repository's folder, or its
// DATA folder alone, is moved away, as an unplugged drive or a sync tool takes it): the restore
// fails with a data failure after one round of each connection's retries, every thread has ended
// before the summary, and every file not written is listed with the reason: the list is exactly
// what is missing at the destination. No connection made after the loss makes an empty folder in
// its place.
TEST_F(RestoreRoundTripTest, TheRepositoryLostPartWayListsEveryFileNotWritten)
{
    const std::wstring repository = L"E:\\VUVOZAVI";
    struct Loss {
        RoundTripRow row;
        // What moves away in a local repository.
        std::wstring folder;
    };
    std::vector<Loss> losses;
    for (const RoundTripRow& row : kRows) {
        losses.push_back({row, repository});
        if (row.repository == Repository::Local)
            losses.push_back({row, repository + L"\\DATA"});
    }
    for (const Loss& loss : losses) {
        const RoundTripRow& row = loss.row;
        SCOPED_TRACE(RowName(row) + " " + ToNarrow(loss.folder));
        const std::wstring away = loss.folder + L"-away";
        UseRepository(row.repository);
        server_.Reset();
        server_.User("alice", "secret");
        shell_.Clear();
        std::atomic<int> lines{0};
        std::atomic<bool> moved{false};
        RepoServer& server = server_;
        const bool local = row.repository == Repository::Local;
        shell_.onFileLine = [&, local] {
            if (++lines != 4)
                return;
            if (local) {
                moved = MoveFileW(loss.folder.c_str(), away.c_str()) != FALSE;
                return;
            }
            // New sessions get no TLS, the open ones are closed: a server that stopped.
            server.Knob("mode", "plain");
            server.Drop();
        };
        const std::wstring destination = Destination(std::wstring(L"lost-") + (local ? L"l" : L"s") +
                                                     (row.threads ? L"10" : L"1") +
                                                     (loss.folder == repository ? L"" : L"-data"));
        const Outcome outcome = Restore(Kind::Folder, destination, row.threads);
        shell_.Clear();
        if (moved) {
            // A connection made after the loss must not have made an empty folder in its place.
            EXPECT_EQ(GetFileAttributesW(loss.folder.c_str()), INVALID_FILE_ATTRIBUTES);
            RemoveTree(loss.folder);
            ASSERT_TRUE(MoveFileW(away.c_str(), loss.folder.c_str())) << "the local repository put back";
        }
        server_.Reset();
        server_.User("alice", "secret");
        EXPECT_EQ(moved.load(), local);
        EXPECT_EQ(outcome.failed, 1);
        EXPECT_EQ(outcome.result, JOB_DATA_UPLOAD_FAILED);
        std::set<std::wstring> absent;
        for (const auto& entry : tree_) {
            const std::wstring path = destination + L"\\" + entry.first;
            if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
                absent.insert(path);
        }
        EXPECT_FALSE(absent.empty());
        EXPECT_EQ(std::set<std::wstring>(outcome.notRestored.begin(), outcome.notRestored.end()), absent);
        EXPECT_EQ(outcome.notRestored.size(), absent.size()) << "each listed once";
        for (const std::wstring& reason : outcome.reasons)
            EXPECT_EQ(reason, kRepositoryLost);
        EXPECT_EQ(outcome.liveShares, 0) << "every thread ended before the summary";
        EXPECT_EQ(shell_.Completions(), 0u);
        EXPECT_EQ(Leftovers(destination), 0u);
    }
}

// A destination whose disk fills part way through every file: each file is listed with its folder
// at the destination and its full disk (as a backup names its repository's), not as a failed
// download, and no temporary stays.
TEST_F(RestoreRoundTripTest, ADestinationThatFillsNamesItsFolderAndTheSystemsError)
{
    for (const RoundTripRow& row : kRows) {
        SCOPED_TRACE(RowName(row));
        UseRepository(row.repository);
        server_.Reset();
        server_.User("alice", "secret");
        shell_.Clear();
        const std::wstring destination =
            Destination(std::wstring(L"full-") + (row.repository == Repository::Local ? L"l" : L"s") +
                        (row.threads ? L"10" : L"1"));
        g_RestoredFileWrite = FillsPartWay;
        const Outcome outcome = Restore(Kind::Folder, destination, row.threads);
        g_RestoredFileWrite = WriteFile;
        shell_.Clear();
        ASSERT_FALSE(outcome.notRestored.empty());
        ASSERT_EQ(outcome.reasons.size(), outcome.notRestored.size());
        for (size_t i = 0; i < outcome.notRestored.size(); ++i) {
            const std::wstring& path = outcome.notRestored[i];
            SCOPED_TRACE(ToNarrow(path));
            const std::wstring folder = path.substr(0, path.rfind(L'\\') + 1);
            EXPECT_EQ(outcome.reasons[i], L"the destination's disk is full (" + folder + L")");
        }
        for (const auto& entry : tree_) {
            if (!entry.second.bytes.empty()) {
                EXPECT_NE(std::find(outcome.notRestored.begin(), outcome.notRestored.end(),
                                    destination + L"\\" + entry.first),
                          outcome.notRestored.end())
                    << ToNarrow(entry.first);
            }
        }
        EXPECT_EQ(shell_.Completions(), 0u);
        EXPECT_EQ(Leftovers(destination), 0u);
    }
}

// A restore killed part way (power lost, the process ended), then run again into the same folder:
// every file is back byte for byte with the backup's time and attributes, no other name is there,
// and no temporary of the killed run stays. The files the killed run had placed already carried
// their times: the second run finds their bytes right and writes nothing on them.
TEST_F(RestoreRoundTripTest, ARestoreKilledPartWayAndRunAgainLeavesNoTemporaryOrWrongTime)
{
    UseRepository(Repository::Server);
    server_.Reset();
    server_.User("alice", "secret");
    // Slow payloads: the big file is still being written while the small ones are in place.
    server_.Knob("payload_pace", "0.01");
    const std::wstring destination = Destination(L"killed");
    SetEnvironmentVariableW(kKilledDestination, destination.c_str());
    SetEnvironmentVariableW(kKilledHistory, historyFolders_()[0].c_str());
    std::set<std::wstring> names;
    for (const auto& entry : tree_)
        names.insert(entry.first);
    // The child works in a folder of its own: a program truncates the log of its working folder.
    const std::wstring work = CurrentDirectory() + L"\\killed-child";
    CreateDirectoryW(work.c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(work + L"\\Options.cfg", ""));
    const ScopedHandle child = StartChild("KilledRestore", work);
    ASSERT_TRUE(child.Valid());
    bool partWay = false;
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (!partWay && GetTickCount64() < deadline && WaitForSingleObject(child.Get(), 20) == WAIT_TIMEOUT) {
        const std::set<std::wstring> files = FileNamesBelow(destination);
        size_t placed = 0;
        for (const std::wstring& name : files)
            placed += names.count(name);
        partWay = placed * 2 >= names.size() && Leftovers(destination) > 0;
    }
    TerminateProcess(child.Get(), 9);
    WaitForSingleObject(child.Get(), 10000);
    server_.Reset();
    server_.User("alice", "secret");
    ASSERT_TRUE(partWay) << "the child was ended part way: half the files placed, one being written";

    shell_.Clear();
    const Outcome outcome = Restore(Kind::Folder, destination, true);
    ExpectCompleted(outcome, shell_);
    ExpectTree(destination);
    EXPECT_EQ(FileNamesBelow(destination), names);
    EXPECT_EQ(Leftovers(destination), 0u);
}

// A backup killed while a batch of chunk files waits for its names (power lost, the process
// ended): it leaves at most a batch of temporaries and no chunk file short or misnamed. The next
// backup, a day later, stores what is missing and sweeps them; a restore of it is byte for byte.
TEST_F(RestoreRoundTripTest, ABackupKilledWithABatchOpenThenAnotherBackupRestoresWhole)
{
    ASSERT_TRUE(FreshRepositories());
    BackedUp() = false;
    SetEnvironmentVariableW(kKilledBackupSource, Source().c_str());
    const std::wstring work = CurrentDirectory() + L"\\killed-backup-child";
    RemoveTree(work);
    CreateDirectoryW(work.c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(work + L"\\Options.cfg", ""));
    const ScopedHandle child = StartChild("KilledBackup", work);
    ASSERT_TRUE(child.Valid());
    const ULONGLONG deadline = GetTickCount64() + 120000;
    while (!FileExists(work + L"\\placing") && GetTickCount64() < deadline &&
           WaitForSingleObject(child.Get(), 20) == WAIT_TIMEOUT) {
    }
    const bool placing = FileExists(work + L"\\placing");
    TerminateProcess(child.Get(), 9);
    WaitForSingleObject(child.Get(), 10000);
    ASSERT_TRUE(placing) << "the child reached its second batch's renames";

    // What the killed run left: its first batch named, its second as temporaries, all whole.
    const std::wstring data = std::wstring(ToWide(kLocal)) + L"VUVOZAVI\\DATA";
    std::vector<std::wstring> temporaries, chunks;
    ListChunkFiles(data, temporaries, chunks);
    std::set<std::string> digests;
    for (const auto& entry : tree_)
        for (size_t at = 0; at < entry.second.bytes.size(); at += 10485760)
            digests.insert(Md5Text(entry.second.bytes.substr(at, 10485760)));
    ASSERT_GT(digests.size(), LocalChunkWriter::kBatch + 1);
    EXPECT_EQ(chunks.size(), LocalChunkWriter::kBatch);
    EXPECT_EQ(temporaries.size(), std::min(LocalChunkWriter::kBatch, digests.size() - LocalChunkWriter::kBatch));
    // The next day's backup: the temporaries are a day old by then.
    const FILETIME dayBefore = CountToFileTime(UtcNow() - 2 * 864000000000ULL);
    for (const std::wstring& path : temporaries) {
        const ScopedHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file.Valid() && SetFileTime(file.Get(), nullptr, nullptr, &dayBefore)) << ToNarrow(path);
    }

    SetCurrentRep(nullptr);
    ASSERT_TRUE(RunBackupJob());
    historyFolders_() = g_Environment.historyFolders;
    BackedUp() = true;
    temporaries.clear();
    chunks.clear();
    ListChunkFiles(data, temporaries, chunks);
    EXPECT_TRUE(temporaries.empty()) << ToNarrow(temporaries.empty() ? L"" : temporaries[0]);

    UseRepository(Repository::Local);
    shell_.Clear();
    const std::wstring destination = Destination(L"after-killed-backup");
    const Outcome outcome = Restore(Kind::Folder, destination, true);
    ExpectCompleted(outcome, shell_);
    ExpectTree(destination);
    EXPECT_EQ(Leftovers(destination), 0u);
}

// An abort while ten threads download: each stops before its next file; the restore ends aborted.
TEST_F(RestoreRoundTripTest, AnAbortStopsEveryDownloadThread)
{
    UseRepository(Repository::Local);
    shell_.onFileLine = [] {
        g_Paused = 1;
        g_AbortRequested = 1;
    };
    const std::wstring destination = Destination(L"abort");
    const Outcome outcome = Restore(Kind::Folder, destination, true);
    shell_.Clear();
    EXPECT_EQ(outcome.result, JOB_ABORTED);
    EXPECT_EQ(outcome.liveShares, 0);
    EXPECT_EQ(shell_.Completions(), 0u);
    size_t restored = 0;
    for (const auto& entry : tree_)
        restored += GetFileAttributesW((destination + L"\\" + entry.first).c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
    EXPECT_LE(restored, 10u) << "at most the file each thread had begun";
}

// CANCEL to making the user in the repository ends a drive restore at its login, on one
// connection or ten: not authenticated, asked once, and the destination as it was (no folder made,
// no file downloaded).
TEST_F(RestoreRoundTripTest, ACancelledUserQuestionEndsTheRestoreAtItsLogin)
{
    for (const bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "ten threads" : "one connection");
        UseRepository(Repository::Local);
        shell_.Clear();
        const std::wstring destination = Destination(threads ? L"declined-10" : L"declined-1");
        ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
        ASSERT_TRUE(WriteFileBytes(destination + L"\\kept.txt", "kept"));
        g_User.name = "BOB";
        ScriptDialogs(DialogScript());
        const Outcome outcome = Restore(Kind::Drive, destination, threads);
        const std::vector<std::wstring> asked = DialogCalls();
        g_User.name = "ALICE";
        EXPECT_NE(outcome.failed, 0);
        EXPECT_EQ(outcome.result, JOB_NOT_AUTHENTICATED);
        EXPECT_EQ(shell_.Completions(), 0u);
        EXPECT_EQ(asked.size(), 1u) << "asked once";
        EXPECT_EQ(asked.empty() ? std::wstring::npos
                                : asked[0].rfind(L"AskOkCancel: Your User does not exist in the repository on ", 0),
                  0u);
        EXPECT_EQ(ListNames(destination), std::vector<std::wstring>{L"kept.txt"});
        EXPECT_EQ(GetFileAttributesW(L"E:\\VUVOZAVI\\USER\\BOB\\BOB.usr"), INVALID_FILE_ATTRIBUTES);
    }
}

// A repository whose index lost every stamp (a disk error, a half-copied repository): the
// refresh after the next backup, of a changed tree, keeps the first backup's chunks that only it
// needs, since that backup is still kept. Both backups restore byte for byte.
TEST_F(RestoreRoundTripTest, ZeroedIndexStampsLoseNoKeptBackup)
{
    UseRepository(Repository::Local);
    const std::wstring first = FindNewestInventory();
    ASSERT_FALSE(first.empty());
    const std::wstring data = std::wstring(ToWide(kLocal)) + L"VUVOZAVI\\DATA";
    const std::vector<std::wstring> indexFiles = ListNames(data, L"Orvel-*.idx");
    ASSERT_FALSE(indexFiles.empty());
    for (const std::wstring& name : indexFiles) {
        std::string bytes = ReadFileBytes(data + L"\\" + name);
        ASSERT_EQ(bytes.size() % sizeof(RepRecordBytes), 0u);
        for (size_t at = 0; at < bytes.size(); at += sizeof(RepRecordBytes))
            std::fill_n(bytes.begin() + at + offsetof(RepRecordBytes, lastSeen), sizeof(uint64_t), '\0');
        ASSERT_TRUE(WriteFileBytes(data + L"\\" + name, bytes));
    }
    SetCurrentRep(nullptr);
    BackedUp() = false;

    // The tree changes: one file rewritten, one gone, one new.
    const Tree before = tree_;
    Tree after = tree_;
    MakeWritable(Source(), tree_);
    after[L"docs\\a.txt"].bytes = PseudoRandomBytes(3100, 21);
    after.erase(L"docs\\b.txt");
    after[L"docs\\new.txt"] = {PseudoRandomBytes(1700, 22), FILE_ATTRIBUTE_ARCHIVE};
    ASSERT_TRUE(DeleteFileW((Source() + L"\\docs\\b.txt").c_str()));
    ASSERT_TRUE(WriteTree(Source(), after));
    ASSERT_TRUE(RunBackupJob());
    UseRepository(Repository::Local);
    const std::wstring second = FindNewestInventory();
    ASSERT_NE(second, first);
    std::set<std::wstring> stored;
    CollectNames(data, stored);
    EXPECT_EQ(stored.count(ToWide(DigestOf(L"docs\\b.txt")) + L".zip"), 1u) << "the first backup still needs it";

    for (const auto& [name, tree] : {std::make_pair(second, after), std::make_pair(first, before)}) {
        SCOPED_TRACE(ToNarrow(name));
        inventoryName_ = name;
        shell_.Clear();
        const std::wstring destination = Destination(name == first ? L"zeroed-first" : L"zeroed-second");
        const Outcome outcome = Restore(Kind::Folder, destination, false);
        EXPECT_EQ(outcome.result, JOB_OK);
        EXPECT_TRUE(outcome.notRestored.empty());
        ExpectBytes(destination, tree);
    }
    inventoryName_.clear();
    MakeWritable(Source(), after);
}

// A backup and restores under a secret phrase, to the local repository and the test server: no log
// of this program holds the phrase's token.
TEST_F(RestoreRoundTripTest, NoLogHoldsThePhraseToken)
{
    const std::string token = "5F0E1D2C3B4A59687766554433221100";
    g_Options.privateKeyEncryption = 1;
    g_User.phraseMd5Hex = token;
    for (int i = 0; i < 32; ++i)
        g_User.phraseSha256[i] = static_cast<uint8_t>(5 * i + 3);
    struct PhraseOff {
        ~PhraseOff()
        {
            g_Options.privateKeyEncryption = 0;
            g_User.phraseMd5Hex.clear();
            std::fill(std::begin(g_User.phraseSha256), std::end(g_User.phraseSha256), uint8_t{0});
        }
    } off;
    BackedUp() = false;
    ASSERT_TRUE(BackUp());
    BackedUp() = false;
    for (const RoundTripRow& row : kRows) {
        SCOPED_TRACE(RowName(row));
        UseRepository(row.repository);
        shell_.Clear();
        const std::wstring destination =
            Destination(std::wstring(L"phrase-") + (row.repository == Repository::Local ? L"l" : L"s") +
                        (row.threads ? L"10" : L"1"));
        const Outcome outcome = Restore(Kind::Folder, destination, row.threads);
        ExpectCompleted(outcome, shell_);
        ExpectTree(destination);
    }
    // The phrase was at work: the repositories hold the chunks under its token.
    std::set<std::wstring> stored;
    CollectNames(std::wstring(ToWide(kLocal)) + L"VUVOZAVI\\DATA", stored);
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(),
                            [&](const std::wstring& name) { return name.find(ToWide(token)) != std::wstring::npos; }));

    // The refresh at a backup's end ages an encrypted chunk that no kept backup needs and removes a
    // stale upload temporary: both names carry the token, and their log lines show it masked.
    const std::wstring data = std::wstring(ToWide(kLocal)) + L"VUVOZAVI\\DATA";
    uint8_t aged[16];
    for (uint8_t i = 0; i < 16; ++i)
        aged[i] = static_cast<uint8_t>(0xA0 + i);
    const std::wstring chunkFolder = ChunkFolder(data, aged);
    for (size_t at = data.size() + 1; at < chunkFolder.size(); ++at)
        if (chunkFolder[at] == L'\\')
            CreateDirectoryW(chunkFolder.substr(0, at).c_str(), nullptr);
    const std::wstring agedName = HashToHex(aged) + L"." + ToWide(token) + L"." + std::wstring(32, L'C');
    ASSERT_TRUE(WriteFileBytes(chunkFolder + agedName, "chunk"));
    RepRecordBytes record = {};
    std::copy(std::begin(aged), std::end(aged), record.digest);
    record.lastSeen = UtcNow() - 2ULL * 365 * 24 * 3600 * 10000000ULL;
    ASSERT_TRUE(WriteFileBytes(data + L"\\Orvel-2001-01-01-00-00-00-1.idx",
                               std::string(reinterpret_cast<const char*>(&record), sizeof(record))));
    const std::wstring temporary = chunkFolder + L"~upload-1-1-" + agedName;
    ASSERT_TRUE(WriteFileBytes(temporary, "partial"));
    // The run that left it ended part way, so its writer's mark stayed behind.
    CreateDirectoryW(WriterMarkFolder(data).c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(WriterMarkFolder(data) + L"\\OTHER-1.run", ""));
    {
        const FILETIME old = CountToFileTime(UtcNow() - 2ULL * 24 * 3600 * 10000000ULL);
        const ScopedHandle file(CreateFileW(temporary.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        ASSERT_TRUE(SetFileTime(file.Get(), &old, nullptr, &old));
    }
    SetCurrentRep(nullptr);
    const uint8_t detailed = g_Log.detailed.load();
    g_Log.detailed = 1;
    const bool backedUp = RunBackupJob();
    g_Log.detailed = detailed;
    BackedUp() = false;
    ASSERT_TRUE(backedUp);
    EXPECT_FALSE(FileExists(chunkFolder + agedName)) << "aged";
    EXPECT_FALSE(FileExists(temporary)) << "removed";
    const std::string agedLine = "Deleting Aged Chunk " + ToNarrow(HashToHex(aged)) + ".********.";
    const std::string temporaryLine = "~upload-1-1-" + ToNarrow(HashToHex(aged)) + ".********.";
    bool agedLogged = false, temporaryLogged = false;

    std::vector<std::wstring> logs;
    CollectLogs(CurrentDirectory(), logs);
    ASSERT_FALSE(logs.empty());
    std::string lower = token;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    for (const std::wstring& log : logs) {
        const std::string bytes = ReadFileBytes(log);
        EXPECT_EQ(bytes.find(token), std::string::npos) << ToNarrow(log);
        EXPECT_EQ(bytes.find(lower), std::string::npos) << ToNarrow(log);
        agedLogged = agedLogged || bytes.find(agedLine) != std::string::npos;
        temporaryLogged = temporaryLogged || (bytes.find("Deleting stale temporary file") != std::string::npos &&
                                              bytes.find(temporaryLine) != std::string::npos);
    }
    EXPECT_TRUE(agedLogged) << "the aged encrypted chunk's line, masked";
    EXPECT_TRUE(temporaryLogged) << "the stale temporary's line, masked";
}

} // namespace
