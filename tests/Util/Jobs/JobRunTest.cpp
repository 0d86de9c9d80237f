/*
 * Checks the state that a job shares through globals: the result of a run, the lifetime of the
 * current inventory, the opening and closing of runs, the page switch with its login wait, and the
 * log's drive lines. Runs act on the inventory that g_Inventory points to, so a fresh one is put
 * in place with ReplaceInventory first. Starting a run clears the counters and lists, names the
 * run, opens its log in the history folder and asks Windows to stay awake; ending it takes the
 * running mark and that request back. Page switches are recorded as lines of text, which lets the
 * tests compare their exact order.
 */
#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "tests/support/RecordingPages.h"
#include "Util/Analyze/Analyze.h"
#include "Util/Backup/BackupJob.h"
#include "Base/JobFlags.h"
#include "Util/Jobs/JobRun.h"
#include "Class/JobState.h"
#include "Base/PagePort.h"
#include "Util/Scan/ScanCompare.h"
#include "Util/Scan/ScanReplay.h"
#include "Util/Scan/ScanWalk.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<EXECUTION_STATE> g_ExecutionCalls;
// While set, a request that includes away mode is answered as if Windows did not support it.
bool g_AwayModeFails = false;

// Stands in for SetThreadExecutionState, which returns 0 on failure and the previous state
// otherwise. ES_CONTINUOUS therefore counts as success.
EXECUTION_STATE WINAPI RecordExecutionState(EXECUTION_STATE flags)
{
    g_ExecutionCalls.push_back(flags);
    if (g_AwayModeFails && (flags & 0x40) != 0)
        return 0;
    return ES_CONTINUOUS;
}

// Cuts each character down to a char, so it suits only ASCII text such as the run name and time.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// ---------------------------------------------------------------------------------------------
// The one result setter.

struct FailCase {
    const char* name;
    // Reported in this order to one XRunStats object.
    std::vector<int32_t> codes;
    int32_t expected;
};

// A later code never replaces an earlier one unless it is JOB_ABORTED, and nothing replaces an
// abort. An upload failure followed by a failed validation stays an upload failure, while a read
// error followed by an abort becomes an abort.
TEST(JobResultTest, FirstCauseStandsAndAbortAlwaysWins)
{
    const FailCase cases[] = {
        {"one failure", {JOB_INVENTORY_UPLOAD_FAILED}, JOB_INVENTORY_UPLOAD_FAILED},
        {"a refused validation after a failed upload", {JOB_INVENTORY_UPLOAD_FAILED, JOB_VALIDATION_FAILED},
         JOB_INVENTORY_UPLOAD_FAILED},
        {"a communication failure after an abort", {JOB_ABORTED, JOB_DATA_UPLOAD_FAILED}, JOB_ABORTED},
        {"an abort after a read error", {JOB_READ_ERROR, JOB_ABORTED}, JOB_ABORTED},
        {"two aborts", {JOB_ABORTED, JOB_ABORTED}, JOB_ABORTED},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        XRunStats statistics;
        for (const int32_t code : c.codes)
            statistics.Fail(code);
        // The field is a flag, not a count: two reported failures still leave it at 1.
        EXPECT_EQ(statistics.failed.load(), 1);
        EXPECT_EQ(statistics.result.load(), c.expected);
    }
}

// A destination after an abort starts failed; after any other code it starts clear.
TEST(JobResultTest, NextDestinationClearsTheFlagUnlessAborted)
{
    XRunStats statistics;
    statistics.Fail(JOB_INVENTORY_UPLOAD_FAILED);
    statistics.ClearFailedUnlessAborted();
    EXPECT_EQ(statistics.failed.load(), 0);
    // Only the flag is cleared. The result keeps the first cause, so the whole job still ends with
    // it after a later destination has succeeded.
    EXPECT_EQ(statistics.result.load(), JOB_INVENTORY_UPLOAD_FAILED);
    statistics.Fail(JOB_ABORTED);
    statistics.ClearFailedUnlessAborted();
    EXPECT_EQ(statistics.failed.load(), 1);
}

// ---------------------------------------------------------------------------------------------
// The job state's replacement.

struct TrackedInventory : XInventory {
    // Keeps a reference to the flag, so the flag must outlive the inventory. Each test replaces
    // the tracked inventory before its local flag goes out of scope.
    explicit TrackedInventory(std::atomic<bool>& gone) : gone_(gone) {}
    ~TrackedInventory() { gone_ = true; }
    std::atomic<bool>& gone_;
};

TEST(JobStateTest, HolderKeepsTheOldStateAliveAcrossAReplacement)
{
    std::atomic<bool> gone{false};
    ReplaceInventory(std::make_shared<TrackedInventory>(gone));
    // A plain pointer, which keeps nothing alive. It serves only for comparing addresses.
    XInventory* old = g_Inventory;
    std::shared_ptr<XInventory> held;
    // The hold is taken on another thread, and the join makes its result visible here. The shared
    // pointer outlives that thread and keeps the inventory alive by itself.
    std::thread holder([&held] { held = HoldInventory(); });
    holder.join();
    ASSERT_EQ(held.get(), old);

    ReplaceInventory(std::make_shared<XInventory>());
    EXPECT_NE(g_Inventory.load(), old) << "the new state is published at once";
    EXPECT_FALSE(gone) << "a thread still holds the old state";
    // Writes through the held pointer after the replacement: a job that is still running may go on
    // using its old inventory.
    held->runName = L"still usable";
    held.reset();
    EXPECT_TRUE(gone) << "the last holder let go";
}

// Without a holder the global's reference is the last one, so the destructor has run by the time
// the replacement returns.
TEST(JobStateTest, UnheldStateGoesAtTheReplacement)
{
    std::atomic<bool> gone{false};
    ReplaceInventory(std::make_shared<TrackedInventory>(gone));
    ReplaceInventory(std::make_shared<XInventory>());
    EXPECT_TRUE(gone);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing runs.

class JobRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        history_ = MakeScratchDir(L"run-" + std::wstring(test.begin(), test.end())) + L"\\";
        g_User.name = "ALICE";
        // Two destinations, so a run has to create two statistics entries. The history folders run
        // parallel to them, and destination 0 selects the scratch folder.
        g_User.repositories = {"L:\\", "L:\\"};
        g_Environment.historyFolders = {history_, L""};
        g_Environment.currentDestination = 0;
        ReplaceInventory(std::make_shared<XInventory>());
        saved_ = g_SetThreadExecutionState;
        g_SetThreadExecutionState = RecordExecutionState;
        g_ExecutionCalls.clear();
        g_AwayModeFails = false;
    }
    void TearDown() override
    {
        g_SetThreadExecutionState = saved_;
        // Closes a log that a failed test may have left open in the scratch folder.
        g_Log.CloseLogFile();
        // Starting a run leaves the pause and abort flags alone on purpose, so they have to be
        // cleared here for the next test.
        g_Paused = 0;
        g_AbortRequested = 0;
    }

    // Fills every counter and list that a run's start clears.
    void PreFill(XInventory& job)
    {
        // Every counter gets a nonzero value, so one that the start forgets to clear will show.
        g_ScanFilesListed = 5;
        g_ScanDirsListed = 6;
        g_ScanRecordBytes = 7;
        g_ScanDirsEntered = 8;
        g_ScanFilesCompared = 9;
        g_FilesToAnalyze = 10;
        g_AnalyzeItemsDone = 11;
        // Pause and abort are set as well, but they are expected to survive the start.
        g_Paused = 1;
        g_AbortRequested = 1;
        job.requestedChunks = {"00112233445566778899AABBCCDDEEFF"};
        job.safeRestoreDeletions = {L"C:\\a.ORVEL.1"};
        job.hiveFiles = {L"C:\\SYSTEM"};
        job.hiveKeys = {L"SYSTEM"};
        job.excludedPaths = {L"C:\\pagefile.sys"};
        // Null entries are enough here, because the lists are only emptied and their entries not
        // followed.
        job.newFiles.push_back(nullptr);
        job.changedDirs.push_back(nullptr);
        job.statistics.scannedBytes = 99;
        const uint8_t descriptor[4] = {1, 2, 3, 4};
        // Puts one descriptor into the security table, which explains the size of 1 the tests
        // start from.
        job.InternAcl(descriptor, 4);
    }

    std::wstring history_;
    ExecutionStateCall saved_ = nullptr;
};

TEST_F(JobRunTest, BackupRunStartClearsTheJobAndKeepsAnEarlierFailure)
{
    XInventory& job = *g_Inventory;
    PreFill(job);
    // A refused login comes before the run opens: the run must not forget it.
    job.statistics.Fail(JOB_NOT_AUTHENTICATED);

    ASSERT_TRUE(StartBackupRun());
    EXPECT_EQ(job.statistics.failed.load(), 1);
    EXPECT_EQ(job.statistics.result.load(), JOB_NOT_AUTHENTICATED);
    for (const int32_t counter : {g_ScanFilesListed.load(), g_ScanDirsListed.load(), g_ScanRecordBytes.load(),
                                  g_ScanDirsEntered.load(), g_ScanFilesCompared.load(), g_FilesToAnalyze.load(),
                                  g_AnalyzeItemsDone.load()})
        EXPECT_EQ(counter, 0);
    // The launch clears an earlier job's pause and abort; what was asked since, while the job
    // waited before its run opened, stays for the run to act on.
    EXPECT_EQ(g_Paused.load(), 1);
    EXPECT_EQ(g_AbortRequested.load(), 1);
    EXPECT_TRUE(job.requestedChunks.empty());
    EXPECT_TRUE(job.safeRestoreDeletions.empty());
    EXPECT_TRUE(job.hiveFiles.empty());
    EXPECT_TRUE(job.hiveKeys.empty());
    EXPECT_TRUE(job.excludedPaths.empty());
    EXPECT_TRUE(job.newFiles.empty());
    EXPECT_TRUE(job.changedDirs.empty());
    EXPECT_EQ(job.statistics.scannedBytes, 0u);
    // PreFill added one descriptor and refreshSecurity is not set, so the table keeps exactly that
    // one.
    EXPECT_EQ(job.securityTable.Size(), 1u) << "descriptors are kept unless they are to be read afresh";
    EXPECT_EQ(job.backupRunning.load(), 1);
    EXPECT_EQ(job.restoreRunning.load(), 0);
    // Every destination has its statistics entry before any upload thread counts into it.
    EXPECT_EQ(job.statistics.dataBytesSent.size(), 2u);
    EXPECT_EQ(job.statistics.dataObjectsDone.size(), 2u);
    EXPECT_EQ(job.statistics.inventoryUploadDone.size(), 2u);

    // The user's name followed by date and time, as in ALICE-2000-01-31-09-05-00. The name also
    // becomes part of the log's file name, so it uses dashes where the displayed time has slashes
    // and colons.
    EXPECT_TRUE(std::regex_match(Narrow(job.runName), std::regex("ALICE-\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2}")))
        << Narrow(job.runName);
    EXPECT_TRUE(std::regex_match(Narrow(job.runTimeText), std::regex("\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}:\\d{2}")))
        << Narrow(job.runTimeText);

    XLOG(LogLevelError, L"JobRunTest", L"a line of the run\n");
    EndBackupRun();
    EXPECT_EQ(job.backupRunning.load(), 0);
    EXPECT_EQ(job.restoreRunning.load(), 0);
    // The log is closed before it is read back, so its last line is in the file.
    g_Log.CloseLogFile();
    const std::wstring log = history_ + job.runName + L"-Backup.log";
    ASSERT_TRUE(FileExists(log));
    std::vector<std::string> messages;
    // LogMessage leaves just the message of each line, so the comparison doesn't depend on what
    // precedes it.
    for (const std::string& line : SplitCrLf(ReadFileBytes(log)))
        messages.push_back(LogMessage(line));
    // Fatal, because front and back below need a list that isn't empty.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), "Log Started");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "a line of the run"), messages.end());
    EXPECT_EQ(messages.back(), "Log Finished");
}

// Counterpart to the test above: with refreshSecurity set, the same table of one descriptor must
// be empty after the start.
TEST_F(JobRunTest, DescriptorTableEmptiedOnlyUnderRefresh)
{
    XInventory& job = *g_Inventory;
    PreFill(job);
    job.refreshSecurity = 1;
    StartBackupRun();
    EXPECT_EQ(job.securityTable.Size(), 0u);
    EndBackupRun();
}

struct ExecutionCase {
    const char* name;
    bool awayModeFails;
    // The expected requests in order, including the one that was turned down.
    std::vector<EXECUTION_STATE> startCalls;
};

// 0x80000041 combines ES_CONTINUOUS (0x80000000), ES_AWAYMODE_REQUIRED (0x40) and
// ES_SYSTEM_REQUIRED (0x1). If Windows refuses it, the request is repeated without 0x40, which
// gives 0x80000001. Ending the run sends ES_CONTINUOUS alone, and that withdraws the request to
// stay awake.
TEST_F(JobRunTest, ExecutionStateFallsBackWithoutAwayMode)
{
    const ExecutionCase cases[] = {
        {"away mode supported", false, {0x80000041}},
        {"away mode not supported", true, {0x80000041, 0x80000001}},
    };
    for (const ExecutionCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_AwayModeFails = c.awayModeFails;
        g_ExecutionCalls.clear();
        StartBackupRun();
        EXPECT_EQ(g_ExecutionCalls, c.startCalls);
        // Emptied between start and end, so the call made by the end is judged on its own.
        g_ExecutionCalls.clear();
        EndBackupRun();
        EXPECT_EQ(g_ExecutionCalls, std::vector<EXECUTION_STATE>{0x80000000});
        g_Log.CloseLogFile();
    }
}

// The backup run is deliberately not ended first: starting the restore has to clear backupRunning
// itself. Ending the restore also empties both lists of drive names, so they don't carry over into
// the next job.
TEST_F(JobRunTest, RestoreRunAfterBackupRunSetsOnlyRestoreRunning)
{
    XInventory& job = *g_Inventory;
    job.destinationDriveNames = {L"D:\\"};
    job.sourceDriveNames = {L"C:\\"};
    StartBackupRun();
    ASSERT_TRUE(StartRestoreRun(2));
    EXPECT_EQ(job.backupRunning.load(), 0);
    EXPECT_EQ(job.restoreRunning.load(), 1);
    EndRestoreRun();
    EXPECT_EQ(job.restoreRunning.load(), 0);
    EXPECT_TRUE(job.destinationDriveNames.empty());
    EXPECT_TRUE(job.sourceDriveNames.empty());
    g_Log.CloseLogFile();
    EXPECT_TRUE(FileExists(history_ + job.runName + L"-Restore.log"));
}

// False means only that no job log was opened. The run still counts as started, and it has to be
// ended like any other.
TEST_F(JobRunTest, RunWithoutHistoryFolderOpensWithoutJobLog)
{
    g_Environment.historyFolders.clear();
    XInventory& job = *g_Inventory;
    EXPECT_FALSE(StartBackupRun());
    EXPECT_EQ(job.backupRunning.load(), 1);
    EndBackupRun();
}

// ---------------------------------------------------------------------------------------------
// The page switch of the stand-ins.

class PageSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetPageSwitchStandIns();
        options_ = CurrentDirectory() + L"\\Options.cfg";
    }
    void TearDown() override
    {
        ResetPageSwitchStandIns();
        // Every test program starts with one in its folder.
        if (!FileExists(options_))
            WriteFileBytes(options_, "");
    }
    std::wstring options_;
};

TEST_F(PageSwitchTest, ProgressPageLocksTheNavigation)
{
    // The starting page is unset after the reset, so this first switch has no earlier button to
    // release.
    ShowPanel(Page::Progress, kNavFullBackup, kNavFullBackup, false);
    const std::vector<std::wstring> expected = {
        L"ShowPanel Progress 108 108 0", L"SetButtonSelected 108 1", L"HidePages", L"ShowPage Progress",
        L"SetButtonDisabled 107 1",      L"SetButtonDisabled 114 1", L"SetButtonDisabled 115 1",
        L"SetButtonDisabled 119 1",      L"ShowContextHelp 1",
    };
    EXPECT_EQ(PageSwitchCalls(), expected) << "the first switch un-highlights nothing";
    EXPECT_EQ(CurrentPageId(), kNavFullBackup);
    EXPECT_EQ(CurrentContextHelp(), HelpSlotText(1));
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(CurrentContextHelp().rfind(L"<Bold><H1>Orvel Progress:", 0), 0u);

    // Already current: nothing changes, the buttons keep their state.
    ShowPanel(Page::Progress, kNavFullBackup, kNavFullBackup, false);
    EXPECT_EQ(PageSwitchCalls(), expected);
}

struct LeaveCase {
    const char* name;
    Page from;
    int32_t fromId;
    bool saved;
};

// Leaving Options must write the options file, and leaving another page must not. The button of
// the page being left loses its highlight in each case.
TEST_F(PageSwitchTest, OptionsSavedOnlyWhenLeavingOptions)
{
    const LeaveCase cases[] = {
        {"from Options", Page::Options, kNavOptions, true},
        {"from Home", Page::Home, kNavHome, false},
        {"from Restore Explorer", Page::RestoreExplorer, kNavRestoreExplorer, false},
    };
    for (const LeaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the current page and the recorded calls. Otherwise the Progress page of the
        // previous case would still be current.
        ResetPageSwitchStandIns();
        ShowPanel(c.from, c.fromId, c.fromId, false);
        // Deleted after the starting page is shown, so a file found later can come only from the
        // second switch.
        DeleteFileW(options_.c_str());
        ShowPanel(Page::Progress, kNavFullBackup, kNavFullBackup, false);
        EXPECT_EQ(FileExists(options_), c.saved);
        const std::vector<std::wstring> calls = PageSwitchCalls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), L"SaveOptions"), c.saved ? 1 : 0);
        EXPECT_NE(std::find(calls.begin(), calls.end(), L"SetButtonSelected " + std::to_wstring(c.fromId) + L" 0"),
                  calls.end());
    }
}

struct LoginWaitCase {
    const char* name;
    uint8_t loggedIn;
    uint8_t autoLogin;
    bool answer;
    bool expected;
    bool loginPageShown;
};

// The Login page appears only if the user is neither logged in nor set to log in automatically.
// The first two cases succeed although the prepared answer is false, which shows that nobody was
// asked.
TEST_F(PageSwitchTest, LoginWait)
{
    const LoginWaitCase cases[] = {
        {"logged in", 1, 0, false, true, false},
        {"automatic login", 0, 1, false, true, false},
        {"cancelled", 0, 0, false, false, true},
        {"logged in on the Login page", 0, 0, true, true, true},
    };
    for (const LoginWaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetPageSwitchStandIns(c.answer);
        g_User.loggedIn = c.loggedIn;
        g_Options.autoLogin = c.autoLogin;
        bool answer = false;
        // Job threads wait for a login, never the user-interface thread.
        std::thread job([&answer] { answer = WaitForLogin(); });
        // The join must come before answer is read, since the thread writes to it by reference.
        job.join();
        EXPECT_EQ(answer, c.expected);
        const std::vector<std::wstring> calls = PageSwitchCalls();
        EXPECT_EQ(std::find(calls.begin(), calls.end(), L"ShowPage Login") != calls.end(), c.loginPageShown);
        // The reset leaves no page current, so kNoPage confirms that no switch took place.
        EXPECT_EQ(CurrentPageId(), c.loginPageShown ? kNavLogin : kNoPage);
        EXPECT_NE(LoginEventHandle(), nullptr);
    }
    // The fixture doesn't restore these two globals, so the test sets them back itself.
    g_User.loggedIn = 0;
    g_Options.autoLogin = 0;
}

// ---------------------------------------------------------------------------------------------
// Volume and restore lines of the log.

TEST(JobLogLinesTest, DrivesAndSourcesWithAMissingText)
{
    // Starts from an empty inventory, so the log lists just the two drives added below.
    ReplaceInventory(std::make_shared<XInventory>());
    XInventory& job = *g_Inventory;
    XDrive* c = job.FindOrAddVolume(L"C:\\", L"\\\\?\\GLOBALROOT\\Device\\Shadow1\\");
    XDrive* d = job.FindOrAddVolume(L"D:\\", L"D:\\");
    c->restoreName = PackXString(L"E:\\", *job.pool);
    c->restoreScanPath = PackXString(L"E:\\scan\\", *job.pool);
    d->shadowPath = nullptr;
    job.sourceDriveNames = {L"C:\\", L"D:\\"};
    job.destinationDriveNames = {L"E:\\"};

    const std::wstring folder = MakeScratchDir(L"log-lines");
    LogCapture log(folder + L"\\job.log");
    LogDrives();
    LogSrcDest();
    // XDrive lines count from 1, while sources and destinations count from 0. Each value is
    // followed by a space, so an empty text leaves two spaces after the colon. GN shows the shadow
    // path, RN the restore name and RGN the restore scan path.
    const std::vector<std::string> expected = {
        "******LogDrives:",
        "XDrive 1: Name : C:\\",
        "           GN   : \\\\?\\GLOBALROOT\\Device\\Shadow1\\ ",
        "           RN   : E:\\ ",
        "           RGN  : E:\\scan\\ ",
        "XDrive 2: Name : D:\\",
        "           GN   :  ",
        "           RN   :  ",
        "           RGN  :  ",
        "******LogSrcDest:",
        "Source Drive 0 Name: C:\\",
        "Source Drive 1 Name: D:\\",
        "Destination 0 Drive Name: E:\\",
    };
    EXPECT_EQ(log.Messages(), expected);
}

} // namespace
