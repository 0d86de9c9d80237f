/*
 * Drives a file restore end to end against a real backup: each test writes a small tree, scans,
 * analyzes and uploads it, then restores the selected files into another folder and compares
 * bytes, times and attributes. The fixture's BackUp fills an inventory whose nodes Selection hands
 * to Restore, so a test has to back up before it restores. Restore runs the job on a thread of its
 * own and joins it, after which the recorded page calls, status texts and job statistics can be
 * checked. Global user, option and abort state is shared by the tests, so SetUp sets it and the
 * failure cases set it again in each round.
 */
#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XRepWriterMarks.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "tests/support/RecordingDialogs.h"
#include "tests/support/RecordingPages.h"
#include "SSL/ChunkSources.h"
#include "Util/Restore/FilePlacement.h"
#include "SSL/OSSL.h"
#include "SSL/OpenSSL.h"
#include "Util/Analyze/Analyze.h"
#include "Base/JobFlags.h"
#include "Util/Jobs/JobRun.h"
#include "Class/JobState.h"
#include "Util/Restore/DeferredReplace.h"
#include "Util/Restore/RestoreFileJob.h"
#include "Util/Restore/RestorePhases.h"
#include "tests/support/RecordingPageShell.h"
#include "Util/Scan/ScanWalk.h"
#include "Base/ShellPort.h"
#include "Base/TextConvert.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PendingRenames.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The drives of the test's fixture: the backed-up tree and the restores on I:, the local
// repository on E:.
const wchar_t kTreeDrive[] = L"I:\\";
// Narrow, unlike the tree's drive, because the user's repository list and Connect take narrow
// strings.
const char kRepository[] = "E:\\";

// Stands in for the system call that keeps the machine awake, so a test leaves the power state
// alone. Windows reports failure of that call as zero; the non-zero return therefore reads as
// success.
EXECUTION_STATE WINAPI QuietExecutionState(EXECUTION_STATE)
{
    return ES_CONTINUOUS;
}

// Gives the same pseudo-random bytes for the same count and seed, so a restored file can be
// compared with what was written without a data file on disk. The unsigned arithmetic wraps at 32
// bits by design. Seed 1, for example, starts the state at 2654435762.
std::string Bytes(size_t count, uint32_t seed)
{
    std::string bytes(count, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte, because the low bits of such a generator repeat after short periods
        // and would give the chunks much alike content.
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Records what the job tells the progress page and the status line; can abort the job once the
// first file's download reports its progress.
class RecordingShell final : public PageRecordingShell {
public:
    // The job's own "Restoring Data..." line comes first, then the first file's download lines.
    void ProgressLine(const wchar_t* text, int64_t, bool) override
    {
        // A line break marks a download line. The test order matters: the flag is taken after the
        // break is found, so the job's own first line leaves it armed, and the exchange lets a
        // single line trigger the abort.
        if (std::wstring(text).find(L"\n") != std::wstring::npos && abortAfterFirstFile.exchange(false)) {
            g_Paused = 1;
            g_AbortRequested = 1;
        }
    }
    void StatusText(const wchar_t* text) override
    {
        // The job reports from its own thread, so the recorded lists are filled under the lock.
        std::lock_guard<std::mutex> hold(lock);
        statusTexts.push_back(text);
    }
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar bar, BarCommand command, uint64_t value) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // Keeps the maximum set on the third stage's bar and drops the bar's other commands; a
        // restore of three files is expected to leave exactly one entry, 3.
        if (bar == ProgressBar::Stage3 && command == BarCommand::SetMax)
            stage3Max.push_back(value);
    }
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }

    // Atomic because the test's thread arms it while a thread of the job takes it.
    std::atomic<bool> abortAfterFirstFile{false};
    // Guards statusTexts and stage3Max. The tests read them without it once Restore has joined the
    // job's thread.
    std::mutex lock;
    std::vector<std::wstring> statusTexts;
    std::vector<uint64_t> stage3Max;
};

// One file of the tree: what BackUp writes and what a restore has to bring back. The name is a
// bare pointer, so it must outlive the entry; the fixture uses literals.
struct TreeFile {
    const wchar_t* name;
    std::string bytes;
    DWORD attributes;
};

// A tree on I: backed up (scanned, analyzed, its chunks uploaded) to the local repository on E:,
// and kept as the loaded backup of the restore explorer.
class RestoreJobFilesTest : public ::testing::Test {
protected:
    // Runs once before the tests and makes sure the local repository and its user exist. The two
    // scripted yes answers cover the questions asked when either is missing; the script is emptied
    // afterwards so that no leftover answer reaches a later test.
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
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Widening byte by byte is enough here, since test names are plain ASCII identifiers. The
        // name keeps each test's folders apart.
        name_ = std::wstring(test.begin(), test.end());
        // A fatal failure in SetUp skips the test's body, so nothing is backed up or restored
        // without the drive.
        ASSERT_NE(GetFileAttributesW(L"E:\\VUVOZAVI"), INVALID_FILE_ATTRIBUTES)
            << "the test's drive E: (its CTest fixture) holds no local repository";
        g_User.name = "ALICE";
        g_User.password = "secret";
        g_User.loggedIn = 1;
        g_User.repositories = {kRepository};
        g_User.repositoryKeys = {""};
        g_Options.autoLogin = 0;
        g_Options.safeRestore = 1;
        g_Options.privateKeyEncryption = 0;
        g_Environment.currentDestination = 0;
        g_Paused = 0;
        g_AbortRequested = 0;
        // The real call has to be saved before it is replaced, as TearDown puts it back from here.
        savedExecution_ = g_SetThreadExecutionState;
        g_SetThreadExecutionState = QuietExecutionState;
        SetRepositoryRootsSource([] { return std::vector<std::wstring>(); });
        ResetPageSwitchStandIns(true);
        ResetRecordedPageCalls();
        SetRestorePhases(DefaultRestorePhases());
        // The port gets a pointer to a member of this fixture, so TearDown must uninstall it
        // before the fixture is destroyed.
        InstallShellPort(&shell_);
        tree_ = Folder(L"tree-" + name_);
        destination_ = Folder(L"out-" + name_);
        ASSERT_FALSE(tree_.empty() || destination_.empty()) << "drive I: of the test's fixture";
        // The order counts: the abort case expects the first entry alone to be restored, and
        // another test takes files_[1] as big.bin. The files cover no content, a file of more than
        // one chunk (26,214,400 bytes), and a small one whose attributes must survive.
        files_ = {
            {L"empty", "", FILE_ATTRIBUTE_ARCHIVE},
            {L"big.bin", Bytes(25 * 1048576, 1), FILE_ATTRIBUTE_ARCHIVE},
            {L"secret.txt", Bytes(3000, 2), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        };
    }
    void TearDown() override
    {
        InstallShellPort(nullptr);
        g_SetThreadExecutionState = savedExecution_;
        SetRepositoryRootsSource({});
        g_User.loggedIn = 0;
        g_Paused = 0;
        g_AbortRequested = 0;
        ResetPageSwitchStandIns();
        // Replaces the test's inventory as the current one, so the next test does not start with
        // this tree loaded.
        ReplaceInventory(std::make_shared<XInventory>());
        // Windows refuses to delete a read-only file, so the attributes are reset to let a later
        // run remove the tree.
        for (const TreeFile& file : files_)
            SetFileAttributesW((tree_ + L"\\dir\\" + file.name).c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    // Returns a fresh, empty folder on the tree's drive, or an empty string on failure. Creation
    // also fails if the old folder could not be removed, so leftovers can't pass for restored
    // files.
    static std::wstring Folder(const std::wstring& name)
    {
        const std::wstring folder = std::wstring(kTreeDrive) + name;
        RemoveTree(folder);
        return CreateDirectoryW(folder.c_str(), nullptr) ? folder : std::wstring();
    }

    // Writes the tree's folder "dir" and backs it up as the volume `volume`; false on any failure.
    bool BackUp(const std::wstring& volume)
    {
        const std::wstring dir = tree_ + L"\\dir";
        CreateDirectoryW(dir.c_str(), nullptr);
        for (const TreeFile& file : files_) {
            const std::wstring path = dir + L"\\" + file.name;
            // The attributes come after the bytes, since a file already marked read-only could not
            // be opened for writing.
            if (!WriteFileBytes(path, file.bytes) || !SetFileAttributesW(path.c_str(), file.attributes))
                return false;
        }
        // The new inventory has to be current before the scan: DoScan and DoAnalyze take no
        // arguments and report through its statistics.
        job_ = std::make_shared<XInventory>();
        ReplaceInventory(job_);
        job_->backupRunning = 1;
        // The volume's name is separate from the folder that is read, which lets a test back up
        // the same files on I: under a GUID path.
        drive_ = job_->FindOrAddVolume(volume, tree_);
        job_->runVolumes = {volume};
        DoScan();
        if (job_->statistics.failed == 0)
            DoAnalyze();
        if (job_->statistics.failed != 0)
            return false;
        // One destination, matching the current destination 0 that SetUp chose.
        job_->statistics.MakeDestinationEntries(1);
        OpenSSL connection(false, 0, true, false, false, 0);
        std::vector<std::string> digests;
        // Collects the digest of each chunk in the inventory's hash index, chain by chain, as
        // narrow hex text for the upload.
        for (const XLinkList& chain : job_->hashIndex)
            for (const XLink* link = chain.first; link != nullptr; link = link->next)
                digests.push_back(ToNarrow(HashToHex(static_cast<const XHash*>(link->item)->digest)));
        if (connection.SendChunks(digests) != 1)
            return false;
        job_->backupRunning = 0;
        // Forgets what the scan and analysis reported, so the checks see the restore's own lines.
        // Without this, the stage 3 maximum could hold more than the restore's single 3.
        std::lock_guard<std::mutex> hold(shell_.lock);
        shell_.stage3Max.clear();
        shell_.statusTexts.clear();
        return true;
    }

    // Looks in the first folder under the volume's root, which is the tree's "dir", and returns
    // null if there is no backup or no such name. The node belongs to the inventory, so it is
    // valid as long as job_ keeps that alive.
    XFile* Node(const wchar_t* name) const
    {
        const XDir* dir = drive_ != nullptr && drive_->root != nullptr ? drive_->root->firstDir : nullptr;
        for (XFile* file = dir != nullptr ? dir->firstFile : nullptr; file != nullptr; file = file->next)
            if (NodeNameEquals(file->name, name))
                return file;
        return nullptr;
    }
    // Nodes in the order of files_, which is the order the abort case relies on. A file missing
    // from the backup would give a null entry.
    std::vector<XFile*> Selection() const
    {
        std::vector<XFile*> nodes;
        for (const TreeFile& file : files_)
            nodes.push_back(Node(file.name));
        return nodes;
    }

    // Runs the restore to its end before returning. The arguments are handed over to the job and
    // are neither used nor freed here afterwards; the destination is passed with a trailing
    // backslash.
    void Restore(std::vector<XFile*> nodes)
    {
        auto* args = new RestoreFilesArgs{std::make_unique<std::vector<XFile*>>(std::move(nodes)), destination_ + L"\\"};
        std::thread job([args] { StartRestoreFiles(args); });
        job.join();
    }

    std::wstring Restored(const wchar_t* name) const { return destination_ + L"\\" + name; }
    std::wstring Original(const wchar_t* name) const { return tree_ + L"\\dir\\" + name; }

    // The summary text the page was given.
    static std::wstring SummaryText()
    {
        // The first matching call wins, so a test that restores several times must reset the
        // recorded calls in between.
        for (const std::wstring& call : RecordedPageCalls())
            if (call.rfind(L"SetLabelText Text ", 0) == 0)
                return call;
        return {};
    }
    static bool NavigationEnabledAgain()
    {
        // Each of these buttons must have been enabled at some point; neither the order of the
        // calls nor a later disabling is looked at.
        const std::vector<std::wstring> calls = RecordedPageCalls();
        for (const int id : {107, 108, 114, 115, 119})
            if (std::find(calls.begin(), calls.end(), L"SetButtonDisabled " + std::to_wstring(id) + L" 0") ==
                calls.end())
                return false;
        return true;
    }

    RecordingShell shell_;
    std::shared_ptr<XInventory> job_;
    // Points into job_ and is set by BackUp; null until then.
    XDrive* drive_ = nullptr;
    std::wstring name_, tree_, destination_;
    std::vector<TreeFile> files_;
    ExecutionStateCall savedExecution_ = nullptr;
};

TEST_F(RestoreJobFilesTest, RestoresSelectedFilesSideBySide)
{
    ASSERT_TRUE(BackUp(kTreeDrive));
    Restore(Selection());

    EXPECT_EQ(job_->statistics.failed, 0);
    EXPECT_EQ(job_->notRestored.Count(), 0u);
    EXPECT_EQ(ListNames(destination_).size(), files_.size()) << "side by side, without their folder";
    for (const TreeFile& file : files_) {
        SCOPED_TRACE(ToNarrow(file.name));
        EXPECT_TRUE(ReadFileBytes(Restored(file.name)) == file.bytes);
        WIN32_FILE_ATTRIBUTE_DATA original = {}, restored = {};
        // The expected time and attributes are read from the source file on disk, so they are
        // exactly what the backup saw.
        ASSERT_TRUE(GetFileAttributesExW(Original(file.name).c_str(), GetFileExInfoStandard, &original));
        ASSERT_TRUE(GetFileAttributesExW(Restored(file.name).c_str(), GetFileExInfoStandard, &restored));
        EXPECT_EQ(CompareFileTime(&original.ftLastWriteTime, &restored.ftLastWriteTime), 0);
        EXPECT_EQ(restored.dwFileAttributes, original.dwFileAttributes);
    }
    EXPECT_EQ(shell_.stage3Max, std::vector<uint64_t>{3});
    // The three files make 0 + 26,214,400 + 3,000 = 26,217,400 bytes, which shows as 25 MB.
    EXPECT_NE(SummaryText().find(L"Your Restore of 25 MB (Completed in"), std::wstring::npos);
    EXPECT_TRUE(std::count(shell_.statusTexts.begin(), shell_.statusTexts.end(),
                           L"File Restore Completed Successfully!") == 1);
    EXPECT_TRUE(NavigationEnabledAgain());
}

// A restore whose login finds the chunk index missing rebuilds it, writing the index under this
// process's writer mark. The mark goes with the end of those writes: a restore refreshes nothing,
// and a mark left would make every later run sweep the chunk folders until it expired.
TEST_F(RestoreJobFilesTest, ARestoreThatRebuiltTheChunkIndexLeavesNoWriterMark)
{
    ASSERT_TRUE(BackUp(kTreeDrive));
    const std::wstring data = L"E:\\VUVOZAVI\\DATA";
    const std::wstring mark = WriterMarkFolder(data) + L"\\" + OwnWriterMarkName();
    // The backup's writes have ended, as its refresh would say; its index goes.
    if (std::shared_ptr<XRep> rep = CurrentRep())
        rep->WaitUntilReady();
    // With no loaded index in memory, the restore's login has to read it from the folder and so
    // finds it missing.
    SetCurrentRep(nullptr);
    ClearWriterMark(data);
    ASSERT_FALSE(FileExists(mark));
    for (const std::wstring& name : ListNames(data, L"Orvel-*.idx"))
        ASSERT_TRUE(DeleteFileW((data + L"\\" + name).c_str()));

    Restore(Selection());
    EXPECT_EQ(job_->statistics.failed, 0);
    for (const TreeFile& file : files_)
        EXPECT_TRUE(ReadFileBytes(Restored(file.name)) == file.bytes) << ToNarrow(file.name);
    std::shared_ptr<XRep> rep = CurrentRepFor(data);
    ASSERT_NE(rep, nullptr) << "the restore's login loads the index";
    // The rebuilt index is written once the index is ready; the load ends after it.
    while (rep->Loading())
        Sleep(10);
    EXPECT_FALSE(ListNames(data, L"Orvel-*.idx").empty()) << "the index was rebuilt";
    EXPECT_FALSE(FileExists(mark));
}

// A volume backed up under its GUID path has no drive letter: the file restore finds it through
// the nodes' own chain.
TEST_F(RestoreJobFilesTest, RestoresFromAVolumeNamedByItsGuidPath)
{
    ASSERT_TRUE(BackUp(L"\\\\?\\Volume{0b6f7e2a-1111-4c3d-9e8f-123456789abc}\\"));
    Restore(Selection());
    EXPECT_EQ(job_->statistics.failed, 0);
    for (const TreeFile& file : files_)
        EXPECT_TRUE(ReadFileBytes(Restored(file.name)) == file.bytes) << ToNarrow(file.name);
}

// The same restore from the repository test server over TLS.
TEST_F(RestoreJobFilesTest, RestoresFromTheTestServer)
{
    RepoServer server;
    ASSERT_TRUE(server.Available()) << "the test's repository server fixture";
    server.Reset();
    server.User("alice", "secret");
    server.ClearStore("ALICE");
    // Set before the backup, so the chunks are uploaded to the server and not to the drive SetUp
    // chose.
    g_User.repositories = {server.Address()};
    ASSERT_TRUE(BackUp(kTreeDrive));
    // Starts the restore from a reset server, which needs its user registered again. The store is
    // not cleared this time, as the restore reads the chunks from it.
    server.Reset();
    server.User("alice", "secret");
    Restore(Selection());
    EXPECT_EQ(job_->statistics.failed, 0);
    EXPECT_EQ(job_->notRestored.Count(), 0u);
    for (const TreeFile& file : files_)
        EXPECT_TRUE(ReadFileBytes(Restored(file.name)) == file.bytes) << ToNarrow(file.name);
    EXPECT_NE(SummaryText().find(L"Your Restore of 25 MB (Completed in"), std::wstring::npos);
}

// Two selected files whose old copies are in use wait for the next start. Nothing is written onto
// either old file, the second no more than the first: it keeps its own time and attributes, and
// the copy that waits carries the backup's.
TEST_F(RestoreJobFilesTest, FilesInUseKeepTheirOwnTimesUntilTheNextStart)
{
    ASSERT_TRUE(BackUp(kTreeDrive));
    // Any fixed time works as long as it differs from the backup's; a change to the old file would
    // then show.
    const FILETIME edited = {0x5D7A8000, 0x01D6A2E1};
    std::vector<HANDLE> held;
    for (const TreeFile& file : files_) {
        // Has no old copy, so it is restored at once and shows that the waiting files do not hold
        // up the others.
        if (std::wstring(file.name) == L"big.bin")
            continue;
        // The old file has the backed-up size, other bytes and a time of its own.
        const std::wstring path = Restored(file.name);
        ASSERT_TRUE(WriteFileBytes(path, std::string(file.bytes.size(), 'o')));
        // Leaving out delete sharing is what makes the file impossible to replace while the handle
        // is open. Write sharing is granted, so a restore that wrote onto the old file would
        // succeed and be caught by the checks below. The attribute access is needed for
        // SetFileTime.
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(handle, &edited, &edited, &edited));
        held.push_back(handle);
    }
    // The handles stay open throughout the restore, so retrying can't help; small values keep the
    // wait short, and 10 and 1000 are set again afterwards for later tests.
    SetReplaceRetryTiming(1, 10);
    Restore(Selection());
    SetReplaceRetryTiming(10, 1000);
    for (HANDLE handle : held)
        CloseHandle(handle);
    RemovePendingRenamesUnder(destination_);

    EXPECT_EQ(job_->statistics.failed, 0);
    // A replacement put off to the next start counts as success, with the need for a restart noted
    // separately.
    EXPECT_EQ(job_->statistics.rebootNeeded, 1);
    EXPECT_TRUE(ReadFileBytes(Restored(L"big.bin")) == files_[1].bytes);
    for (const wchar_t* name : {L"empty", L"secret.txt"}) {
        SCOPED_TRACE(ToNarrow(name));
        const std::wstring path = Restored(name);
        EXPECT_TRUE(ReplacementDeferred(path));
        WIN32_FILE_ATTRIBUTE_DATA old = {};
        ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &old));
        EXPECT_EQ(CompareFileTime(&old.ftLastWriteTime, &edited), 0) << "the old file keeps its own time";
        // The backup of secret.txt is read-only and hidden, so either bit here would mean its
        // attributes had been applied to the old file.
        EXPECT_EQ(old.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
    }
    for (const std::wstring& waiting : ListNames(destination_, L"~orvel-*.part")) {
        const std::wstring path = destination_ + L"\\" + waiting;
        // The waiting copy of secret.txt is read-only like the backup, and DeleteFileW would
        // refuse it.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

// Runs one backup through a table of failing restores and checks the result code, the files left
// behind, the summary and the questions asked. Each round sets up its own fault and undoes it,
// since the rounds share the repository and the globals.
TEST_F(RestoreJobFilesTest, ReportsEveryFailureAsOne)
{
    struct FailureCase {
        const char* name;
        int32_t result;
        // Names expected in the destination, in sorted order, because they are compared with a
        // sorted listing.
        std::vector<std::wstring> restored;
        std::wstring summaryLine;
        // The one question the restore asks (answered CANCEL); empty: none.
        std::wstring question;
    };
    const std::vector<FailureCase> cases = {
        {"not logged in", JOB_NOT_AUTHENTICATED, {},
         L"    The Restore could not complete because you were not authenticated.\n"},
        {"one chunk missing", JOB_DATA_UPLOAD_FAILED, {L"empty", L"secret.txt"},
         L"    1 files or folders could not be restored (see the restore log)\n"},
        // The loop stops at the first file: the connection's retries are spent once, and every
        // file is listed.
        {"no repository to connect to", JOB_DATA_UPLOAD_FAILED, {},
         L"    3 files or folders could not be restored (see the restore log)\n"},
        // CANCEL to making the repository or the user is no login: no later download asks again.
        {"no repository created", JOB_NOT_AUTHENTICATED, {},
         L"    The Restore could not complete because you were not authenticated.\n",
         L"AskOkCancel: A Local Repository does not exist on "},
        {"no user created", JOB_NOT_AUTHENTICATED, {},
         L"    The Restore could not complete because you were not authenticated.\n",
         L"AskOkCancel: Your User does not exist in the repository on "},
        {"aborted before the second file", JOB_ABORTED, {L"empty"}, L"    The Restore was aborted by the user\n"},
        {"empty selection", JOB_STREAM_ERROR, {}, L"    The Restore encountered stream error.\n"},
    };
    ASSERT_TRUE(BackUp(kTreeDrive));
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(destination_);
        CreateDirectoryW(destination_.c_str(), nullptr);
        ResetRecordedPageCalls();
        // An earlier round may have changed the login, the repository or the user, so all three
        // are set again.
        g_User.loggedIn = 1;
        g_User.repositories = {kRepository};
        g_User.name = "ALICE";
        std::vector<XFile*> selection = Selection();
        const std::string name = c.name;
        std::wstring hidden;
        const std::wstring bare = std::wstring(kTreeDrive) + L"bare-" + name_;
        if (name == "not logged in") {
            g_User.loggedIn = 0;
            ResetPageSwitchStandIns(false);
        } else if (name == "one chunk missing") {
            const XFile* big = Node(L"big.bin");
            // Takes the second chunk of big.bin, so the download fails after the file has been
            // begun and its partial copy has to be removed. The links are followed unchecked,
            // which relies on the file having at least two chunks.
            const std::wstring hex = HashToHex(static_cast<const XHash*>(big->chunks.first->next->item)->digest);
            // Chunks lie three folders deep, by the first three hex digits: a digest starting with
            // 123 is found in DATA\1\2\3.
            const std::wstring folder = std::wstring(L"E:\\VUVOZAVI\\DATA\\") + hex[0] + L"\\" + hex[1] + L"\\" +
                                        hex[2] + L"\\";
            hidden = folder + hex + L".zip";
            // Renamed rather than deleted, so the chunk can be put back for the rounds that
            // follow.
            ASSERT_TRUE(MoveFileW(hidden.c_str(), (hidden + L".away").c_str()));
        } else if (name == "no repository to connect to") {
            g_User.repositories = {"127.0.0.254"};
        } else if (name == "no repository created") {
            // An existing folder without a repository in it makes the login ask whether to create
            // one.
            RemoveTree(bare);
            ASSERT_TRUE(CreateDirectoryW(bare.c_str(), nullptr));
            g_User.repositories = {ToNarrow(bare)};
        } else if (name == "no user created") {
            g_User.name = "BOB";
        } else if (name == "aborted before the second file") {
            shell_.abortAfterFirstFile = true;
        } else if (name == "empty selection") {
            selection.clear();
        }
        // The log's name extends the destination's, which puts it beside that folder and not
        // inside, where it would count as a restored file.
        LogCapture capture(destination_ + L"-job.log");
        ScriptDialogs(DialogScript());
        Restore(selection);
        const std::vector<std::string> messages = capture.Finish();
        const std::vector<std::wstring> asked = DialogCalls();
        // Puts the chunk back right after the restore, as later rounds use the same repository.
        if (!hidden.empty())
            MoveFileW((hidden + L".away").c_str(), hidden.c_str());
        g_Paused = 0;
        g_AbortRequested = 0;
        // Disarms the abort in case no download line took it, or it would strike in a later round.
        shell_.abortAfterFirstFile = false;
        ResetPageSwitchStandIns(true);

        // Stays 1 even when three files are lost: it marks the job as failed, while the number of
        // files is in the summary line.
        EXPECT_EQ(job_->statistics.failed, 1);
        EXPECT_EQ(job_->statistics.result, c.result);
        std::vector<std::wstring> names = ListNames(destination_);
        // The order of a directory listing is not guaranteed.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.restored) << "no partial file stays";
        for (const std::wstring& restored : c.restored) {
            for (const TreeFile& file : files_) {
                if (restored == file.name) {
                    EXPECT_TRUE(ReadFileBytes(Restored(file.name)) == file.bytes);
                }
            }
        }
        const std::wstring summary = SummaryText();
        EXPECT_NE(summary.find(L"Restore did NOT complete successfully"), std::wstring::npos);
        EXPECT_NE(summary.find(c.summaryLine), std::wstring::npos) << ToNarrow(summary);
        EXPECT_EQ(std::count(shell_.statusTexts.begin(), shell_.statusTexts.end(),
                             L"File Restore Completed Successfully!"),
                  0);
        EXPECT_TRUE(NavigationEnabledAgain());
        // A repository that can't be reached costs one round of the connection's retries, not one
        // per file.
        const size_t lost = static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [](const std::string& line) {
            return line.find("Connection Lost") != std::string::npos;
        }));
        EXPECT_LE(lost, 6u);
        if (c.question.empty()) {
            // The message is built only when the check fails, so front() is reached only with a
            // question in the list.
            EXPECT_TRUE(asked.empty()) << ToNarrow(asked.front());
        } else {
            EXPECT_EQ(asked.size(), 1u) << "asked once";
            // The size check above does not stop the test, so an empty list is turned into npos,
            // which fails the comparison instead of reading past the end. The question is compared
            // by its beginning, as the repository's name follows it.
            EXPECT_EQ(asked.empty() ? std::wstring::npos : asked[0].rfind(c.question, 0), 0u);
        }
        // Answering CANCEL must leave nothing behind, neither a repository in the bare folder nor
        // a user file for BOB. The check also holds in rounds that never ask.
        EXPECT_EQ(GetFileAttributesW((bare + L"\\VUVOZAVI").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesW(L"E:\\VUVOZAVI\\USER\\BOB\\BOB.usr"), INVALID_FILE_ATTRIBUTES);
        // Clears the texts so that the next round's count covers its own restore alone.
        shell_.statusTexts.clear();
    }
}

} // namespace
