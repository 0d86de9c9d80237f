/*
 * Runs the backup job with scripted phases and checks which phases it calls, the result codes it
 * ends with and what it leaves in logs, files and globals. A test installs its phases with
 * SetBackupPhases, starts the job on a joined thread or through LaunchBackupThread, and reads the
 * recorded calls once the job has ended. The phase closures point into objects local to the test,
 * so the job's thread must end before those objects go. The tests share process-wide state such as
 * g_User, g_Environment, g_Inventory and g_Cache, which the fixture sets again before each test.
 */
#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XEvent.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XRep.h"
#include "Class/XUser.h"
#include "tests/support/RecordingDialogs.h"
#include "tests/support/RecordingPages.h"
#include "SSL/OSSL.h"
#include "SSL/ValidationRetry.h"
#include "Util/Backup/BackupJob.h"
#include "Util/Jobs/JobLaunch.h"
#include "Util/Jobs/JobPhases.h"
#include "Util/Jobs/JobRun.h"
#include "Class/JobState.h"
#include "Base/JobFlags.h"
#include "Base/JobWait.h"
#include "Base/PagePort.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The local repository's drive: a folder of the test linked to this letter by the test's fixture.
const char kLocal[] = "L:\\";

// Has no lock: Road reads it after RunJob has joined the job's thread.
std::vector<EXECUTION_STATE> g_ExecutionCalls;

// Takes the place of the Windows call through g_SetThreadExecutionState. It returns a nonzero
// previous state because the real function reports failure with zero.
EXECUTION_STATE WINAPI RecordExecutionState(EXECUTION_STATE flags)
{
    g_ExecutionCalls.push_back(flags);
    return ES_CONTINUOUS;
}

// Cuts each wide character down to one char, so the result is right for ASCII text alone, which is
// enough for failure messages.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Joins byte pairs with the low byte first: 41 00 becomes 0x0041, the letter A. An odd last byte
// is dropped by the division by two.
std::wstring FromUtf16(const std::string& bytes)
{
    std::wstring text(bytes.size() / 2, L'\0');
    // The casts to uint8_t matter where char is signed: without them a byte such as 0xE9 would be
    // widened with its sign and spoil the other half of the character.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return text;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&text](const std::string& line) { return line.find(text) != std::string::npos; });
}

// What a scripted phase does on the job state, given how often that phase ran before.
using Action = std::function<void(XInventory& job, int call)>;

// The job state as the summary sees it (it is replaced right after).
struct Outcome {
    // Kept for its address, so that a test can tell that the job put another state in its place.
    // It is not followed once the summary has returned.
    XInventory* job = nullptr;
    // Read together with result: a run can end with failed at 0 and result still holding the code
    // of a destination that failed earlier.
    uint8_t failed = 0;
    int32_t result = 0;
    std::vector<bool> destinationFailed;
    std::vector<int32_t> destinationResults;
    std::wstring runName;
    uint8_t backupRunning = 0;
};

// Records the phases the job calls, in order, and runs each phase's scripted action.
class PhaseScript {
public:
    // The keys of the map are the step names given in Phases, such as "scan" or "inventory". A
    // phase without an entry is recorded and does nothing else.
    explicit PhaseScript(std::map<std::string, Action> actions) : actions_(std::move(actions)) {}

    // Each returned function holds a pointer to this script, so the script must outlive any job
    // that uses them.
    BackupPhases Phases()
    {
        BackupPhases phases;
        phases.readHiveList = Step("hives", false);
        phases.shadowCopy = Step("shadow", false);
        phases.scan = Step("scan", false);
        phases.analyze = Step("analyze", false);
        // The steps marked true run once or more for each destination, and their record carries
        // the destination's index, for example "inventory 0" and then "inventory 1".
        phases.uploadInventory = Step("inventory", true);
        phases.uploadData = Step("data", true);
        phases.validateInventory = Step("validate", true);
        phases.refreshRepository = Step("refresh", true);
        phases.releaseShadowCopies = Step("release", false);
        phases.summary = [this] {
            // Comes before the lock below is taken, because Record takes the same mutex and
            // std::mutex cannot be locked twice by one thread.
            Record("summary");
            XInventory* job = g_Inventory;
            std::lock_guard<std::mutex> hold(lock_);
            // The values are copied here, while the state still belongs to this run. Reading
            // g_Inventory after the job would give the fresh, empty state instead.
            outcome_.job = job;
            outcome_.failed = job->statistics.failed;
            outcome_.result = job->statistics.result;
            outcome_.destinationFailed = job->statistics.destinationFailed;
            outcome_.destinationResults = job->statistics.destinationResults;
            outcome_.runName = job->runName;
            outcome_.backupRunning = job->backupRunning;
        };
        return phases;
    }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    Outcome Result()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return outcome_;
    }

private:
    // Builds the function for one phase: it records the call, counts it, then runs the scripted
    // action on the current job state. The name is captured by value since the function is called
    // long after Step returns.
    std::function<void()> Step(const std::string& name, bool perDestination)
    {
        return [this, name, perDestination] {
            Record(perDestination ? name + " " + std::to_string(g_Environment.currentDestination) : name);
            int call = 0;
            {
                std::lock_guard<std::mutex> hold(lock_);
                // Counted by phase name without the destination. Call 1 of "inventory" is thus
                // either the second destination's upload or a repeated upload to the first,
                // depending on the row. The first call gets 0.
                call = counts_[name]++;
            }
            // Needs no lock, as the map is not changed after construction. The action runs with
            // the mutex free, so a slow or throwing action cannot hold up Calls or Result.
            const auto action = actions_.find(name);
            if (action != actions_.end())
                action->second(*g_Inventory, call);
        };
    }
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(call);
    }

    std::map<std::string, Action> actions_;
    std::mutex lock_;
    std::vector<std::string> calls_;
    std::map<std::string, int> counts_;
    Outcome outcome_;
};

// Ignores the call count, so the phase fails each time it runs, for each destination too.
Action FailWith(int32_t code)
{
    return [code](XInventory& job, int) { job.statistics.Fail(code); };
}

class BackupJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The local repository with the user's file, made as a first login makes it.
        DialogScript yes;
        // Answers two OK/Cancel questions with OK during the first login. The empty script set
        // after Connect takes these answers away again, so they do not reach the tests.
        yes.okCancel = {true, true};
        ScriptDialogs(yes);
        OSSL client;
        client.Connect(kLocal, "ALICE", "secret");
        ScriptDialogs(DialogScript());
    }

    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no job runs against a
        // missing drive.
        ASSERT_NE(GetFileAttributesW(L"L:\\VUVOZAVI"), INVALID_FILE_ATTRIBUTES)
            << "the test's drive L: (its CTest fixture) holds no local repository";
        // The job waits for the drive cache before its run opens. Tests that need to catch it in
        // that wait set this back to 0 first.
        g_Cache.ready = 1;
        // A refused validation is asked again after a pause; these runs need not wait for it.
        SetValidationRetryDelayForTests(20);
        g_User.name = "ALICE";
        g_User.password = "secret";
        g_User.loggedIn = 1;
        g_Options.autoLogin = 0;
        g_Options.deleteSafeRestoreFiles = 1;
        UseDestinations({kLocal});
        ResetPageSwitchStandIns();
        ScriptDialogs(DialogScript());
        // A new job state for each test, so that running flags and failure codes of an earlier one
        // do not carry over.
        ReplaceInventory(std::make_shared<XInventory>());
        savedExecution_ = g_SetThreadExecutionState;
        g_SetThreadExecutionState = RecordExecutionState;
        g_ExecutionCalls.clear();
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        scratch_ = MakeScratchDir(L"job-" + std::wstring(test.begin(), test.end()));
    }
    void TearDown() override
    {
        // The installed phases still point at a PhaseScript or HeldJob that was local to the test
        // and is gone by now, so they must be replaced before anything else starts a job.
        SetBackupPhases(DefaultBackupPhases());
        g_SetThreadExecutionState = savedExecution_;
        g_User.loggedIn = 0;
        ResetPageSwitchStandIns();
    }

    // Keeps the lists for repositories, keys and history folders at the same length, since one
    // destination index serves them all. The folders start empty, and Road relies on the run to
    // fill in the first.
    static void UseDestinations(const std::vector<std::string>& destinations)
    {
        g_User.repositories = destinations;
        g_User.repositoryKeys.assign(destinations.size(), "");
        g_Environment.historyFolders.assign(destinations.size(), L"");
        g_Environment.currentDestination = 0;
    }

    // Runs the job on a thread of the test, as the launcher would, and waits for it.
    static void RunJob()
    {
        // Calls StartBackup directly and so passes by the launch slot that LaunchBackupThread
        // claims. After the join everything the job wrote can be read without a race.
        std::thread job([] { StartBackup(); });
        job.join();
    }

    // The run logs of the first destination's history folder.
    static std::vector<std::wstring> JobLogs()
    {
        // With no destination, or before a run has filled in the folder, there is no place to
        // look, and the list is empty.
        if (g_Environment.historyFolders.empty() || g_Environment.historyFolders[0].empty())
            return {};
        return ListNames(g_Environment.historyFolders[0], L"*-Backup.log");
    }
    static void RemoveJobLogs()
    {
        // Folder and file name are joined without a separator, so the history folder has to end
        // with a backslash.
        for (const std::wstring& name : JobLogs())
            DeleteFileW((g_Environment.historyFolders[0] + name).c_str());
    }
    // Reduces each line of the log to its message, so that whole entries such as "Log Started" can
    // be compared exactly.
    static std::vector<std::string> LogMessages(const std::wstring& path)
    {
        std::vector<std::string> messages;
        for (const std::string& line : SplitCrLf(ReadFileBytes(path)))
            messages.push_back(LogMessage(line));
        return messages;
    }

    RepoServer server_;
    std::wstring scratch_;
    ExecutionStateCall savedExecution_ = nullptr;
};

// One run of the job: its setup, the scripted actions, and then what must come out. The rows are
// filled by position, so a new field has to be added to each row in the same place.
struct RoadCase {
    const char* name;
    std::vector<std::string> destinations; // kLocal, or "TLS" for the test server
    bool loggedIn;
    bool deleteCopies;
    std::map<std::string, Action> actions;
    std::vector<std::string> phases;
    // One entry for each destination, or empty when the job ended before it got to the
    // destinations, as in the rows with a refused login or a failed scan.
    std::vector<bool> destinationFailed;
    std::vector<int32_t> destinationResults;
    uint8_t failed;
    int32_t result;
    // In the table this is true just where failed ends at 0 and deleteCopies is set. The result
    // code does not decide it: a first destination that failed still lets the copies go if the
    // last one succeeded.
    bool copiesDeleted;
};

// The calls of a run with one destination and no failure before release. A failing release still
// gives this list, as the summary comes after it.
const std::vector<std::string> kFullRoad = {"hives",   "shadow",     "scan",      "analyze", "inventory 0", "data 0",
                                            "validate 0", "refresh 0", "release", "summary"};

std::vector<RoadCase> RoadCases()
{
    // Asks for the inventory to be sent again after the data, which gives "inventory 0", "data 0",
    // "inventory 0" in the expected calls.
    const Action reupload = [](XInventory& job, int) { job.statistics.reuploadInventory = 1; };
    // Lets the first upload pass and fails the repeated one. The validation in that row then fails
    // too, yet the expected result stays JOB_INVENTORY_UPLOAD_FAILED: the first code is kept.
    const Action secondUploadFails = [](XInventory& job, int call) {
        if (call == 1)
            job.statistics.Fail(JOB_INVENTORY_UPLOAD_FAILED);
    };
    // Call 0 is destination 0 and call 1 is destination 1, so the second succeeds. The failed mark
    // is cleared between them but the result is not, so both destinations report the first one's
    // code.
    const Action firstDestinationFails = [](XInventory& job, int call) {
        if (call == 0)
            job.statistics.Fail(JOB_INVENTORY_UPLOAD_FAILED);
    };
    // An abort followed by another failure in the same phase must still end as JOB_ABORTED. It
    // also stops the next destination: that one is marked failed and gets its refresh but no
    // upload.
    const Action abortThenLostLine = [](XInventory& job, int call) {
        if (call == 0) {
            job.statistics.Fail(JOB_ABORTED);
            job.statistics.Fail(JOB_DATA_UPLOAD_FAILED);
        }
    };
    // The exception must not leave the job: it becomes JOB_STREAM_ERROR, its text goes to the log,
    // and release and summary still run.
    const Action throws = [](XInventory&, int) { throw std::runtime_error("analysis fault"); };
    // Destination 0 skips data and validation after its failed inventory but is still refreshed.
    // Destination 1 then goes through all its steps, and release comes once, after both.
    const std::vector<std::string> twoDestinationsFirstFails = {
        "hives",       "shadow", "scan",       "analyze",   "inventory 0", "refresh 0",
        "inventory 1", "data 1", "validate 1", "refresh 1", "release",     "summary"};
    return {
        {"all fine", {kLocal}, true, true, {}, kFullRoad, {false}, {JOB_OK}, 0, JOB_OK, true},
        {"all fine to the test server", {"TLS"}, true, true, {}, kFullRoad, {false}, {JOB_OK}, 0, JOB_OK, true},
        {"login refused",
         {kLocal},
         false,
         true,
         {},
         {"hives", "release", "summary"},
         {},
         {},
         1,
         JOB_NOT_AUTHENTICATED,
         false},
        {"first destination fails its inventory upload",
         {kLocal, kLocal},
         true,
         true,
         {{"inventory", firstDestinationFails}},
         twoDestinationsFirstFails,
         {true, false},
         {JOB_INVENTORY_UPLOAD_FAILED, JOB_INVENTORY_UPLOAD_FAILED},
         0,
         JOB_INVENTORY_UPLOAD_FAILED,
         true},
        {"first destination fails, copies kept by the option",
         {kLocal, kLocal},
         true,
         false,
         {{"inventory", firstDestinationFails}},
         twoDestinationsFirstFails,
         {true, false},
         {JOB_INVENTORY_UPLOAD_FAILED, JOB_INVENTORY_UPLOAD_FAILED},
         0,
         JOB_INVENTORY_UPLOAD_FAILED,
         false},
        {"abort in the first data upload, then a lost line",
         {kLocal, kLocal},
         true,
         true,
         {{"data", abortThenLostLine}},
         {"hives", "shadow", "scan", "analyze", "inventory 0", "data 0", "refresh 0", "refresh 1", "release",
          "summary"},
         {true, true},
         {JOB_ABORTED, JOB_ABORTED},
         1,
         JOB_ABORTED,
         false},
        {"second inventory upload fails",
         {kLocal},
         true,
         true,
         {{"data", reupload}, {"inventory", secondUploadFails}, {"validate", FailWith(JOB_VALIDATION_FAILED)}},
         {"hives", "shadow", "scan", "analyze", "inventory 0", "data 0", "inventory 0", "validate 0", "refresh 0",
          "release", "summary"},
         {true},
         {JOB_INVENTORY_UPLOAD_FAILED},
         1,
         JOB_INVENTORY_UPLOAD_FAILED,
         false},
        {"scan fails",
         {kLocal},
         true,
         true,
         {{"scan", FailWith(JOB_READ_ERROR)}},
         {"hives", "shadow", "scan", "release", "summary"},
         {},
         {},
         1,
         JOB_READ_ERROR,
         false},
        {"a phase throws",
         {kLocal},
         true,
         true,
         {{"analyze", throws}},
         {"hives", "shadow", "scan", "analyze", "release", "summary"},
         {},
         {},
         1,
         JOB_STREAM_ERROR,
         false},
        {"release times out",
         {kLocal},
         true,
         true,
         {{"release", FailWith(JOB_SHADOW_COPY_FAILED)}},
         kFullRoad,
         {false},
         {JOB_OK},
         1,
         JOB_SHADOW_COPY_FAILED,
         false},
        {"no destination", {}, true, true, {}, {"hives", "release", "summary"}, {}, {}, 1, JOB_NOT_AUTHENTICATED, false},
    };
}

TEST_F(BackupJobTest, Road)
{
    // All rows run inside one test and one SetUp, so whatever a row changes has to be set again at
    // the top of the loop.
    for (const RoadCase& c : RoadCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> destinations = c.destinations;
        if (std::find(destinations.begin(), destinations.end(), "TLS") != destinations.end()) {
            // Without the server the row is passed over and the others still run.
            if (!server_.Available())
                continue;
            server_.Reset();
            server_.User("alice", "secret");
            std::replace(destinations.begin(), destinations.end(), std::string("TLS"), server_.Address());
        }
        UseDestinations(destinations);
        g_User.loggedIn = c.loggedIn ? 1 : 0;
        g_Options.deleteSafeRestoreFiles = c.deleteCopies ? 1 : 0;
        ResetPageSwitchStandIns(false);
        // Cleared for each row, so that the last entry checked below comes from this run.
        g_ExecutionCalls.clear();

        // Copies that earlier safe restores left; the scan lists them.
        const std::vector<std::wstring> copies = {scratch_ + L"\\a.ORVEL.1.txt", scratch_ + L"\\b.ORVEL.2.txt"};
        // Written anew for each row because an earlier row may have deleted them.
        for (const std::wstring& copy : copies)
            ASSERT_TRUE(WriteFileBytes(copy, "old"));
        std::map<std::string, Action> actions = c.actions;
        // Taken out before the entry is replaced, so that the wrapper below can call the row's own
        // scan action, such as the failing one, after it has listed the copies.
        const Action scanAction = actions.count("scan") != 0 ? actions["scan"] : Action();
        actions["scan"] = [copies, scanAction](XInventory& job, int call) {
            job.safeRestoreDeletions = copies;
            if (scanAction)
                scanAction(job, call);
        };
        // Writes a known line in the first phase, which is called in each row, so that the checks
        // below can find out which log the job's lines went to.
        actions["hives"] = [](XInventory&, int) { XLOG(LogLevelError, L"BackupJobTest", L"hive list read\n"); };
        PhaseScript script(actions);
        SetBackupPhases(script.Phases());
        const std::wstring applicationLog = CurrentDirectory() + L"\\OrvelLast.log";
        // The application log grows over the rows. Its size before the run marks where this run's
        // text begins.
        const size_t applicationLogBefore = ReadFileBytes(applicationLog).size();
        std::unique_ptr<LogCapture> capture;
        // With no destination there is no history folder and so no job log, and the lines have to
        // be caught another way.
        if (destinations.empty())
            capture = std::make_unique<LogCapture>(scratch_ + L"\\no-destination.log");

        RunJob();

        if (c.destinations == std::vector<std::string>{"TLS"}) {
            const std::vector<RepoServer::Event> events = server_.Transcript();
            EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                                    [](const RepoServer::Event& event) { return event.kind == "LOGIN"; }))
                << "the job logged in to the test server";
        }
        EXPECT_EQ(script.Calls(), c.phases);
        const Outcome outcome = script.Result();
        EXPECT_EQ(outcome.destinationFailed, c.destinationFailed);
        EXPECT_EQ(outcome.destinationResults, c.destinationResults);
        EXPECT_EQ(outcome.failed, c.failed);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.backupRunning, 1) << "the summary runs inside the run";
        // Holds both ways: the copies must be gone where the row says so and must still be there
        // where it does not.
        for (const std::wstring& copy : copies)
            EXPECT_EQ(!FileExists(copy), c.copiesDeleted) << Narrow(copy);

        // A new, empty job state for the pages.
        XInventory* fresh = g_Inventory;
        ASSERT_NE(fresh, nullptr);
        EXPECT_NE(fresh, outcome.job);
        EXPECT_EQ(fresh->statistics.failed.load(), 0);
        EXPECT_EQ(fresh->statistics.result.load(), JOB_OK);
        EXPECT_EQ(fresh->backupRunning.load(), 0);
        EXPECT_TRUE(fresh->runName.empty());
        EXPECT_TRUE(fresh->statistics.destinationResults.empty());

        // The run ended: the keep-awake request ended with it.
        ASSERT_FALSE(g_ExecutionCalls.empty());
        // ES_CONTINUOUS without other flags clears the thread's earlier keep-awake request, so it
        // has to be the last call.
        EXPECT_EQ(g_ExecutionCalls.back(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));

        const std::vector<std::wstring> pages = PageSwitchCalls();
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(pages.front(), L"ShowPanel Progress 108 108 0");
        // A user who is not logged in is asked once for each destination; one who is logged in is
        // not asked at all.
        EXPECT_EQ(std::count(pages.begin(), pages.end(), L"WaitForLogin 0"),
                  c.loggedIn ? 0 : static_cast<long>(destinations.size()));

        if (destinations.empty()) {
            const std::vector<std::string> messages = capture->Messages();
            EXPECT_TRUE(Contains(messages, "No destination to back up to.")) << "logged while no job log is open";
            EXPECT_TRUE(Contains(messages, "hive list read"));
            // The checks that follow use historyFolders[0], which does not exist in this row.
            continue;
        }
        // The job's lines went to its own log, which it closed; the application log took over.
        const std::wstring jobLog = g_Environment.historyFolders[0] + outcome.runName + L"-Backup.log";
        ASSERT_TRUE(FileExists(jobLog)) << Narrow(jobLog);
        const std::vector<std::string> messages = LogMessages(jobLog);
        RemoveJobLogs();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.front(), "Log Started");
        EXPECT_TRUE(Contains(messages, "hive list read"));
        EXPECT_EQ(messages.back(), "Log Finished");
        // Compares two truth values, so the exception's text must appear in the row that throws
        // and must be absent from the others.
        EXPECT_EQ(Contains(messages, "C Exception analysis fault"), c.result == JOB_STREAM_ERROR);
        const std::string applicationTail = ReadFileBytes(applicationLog).substr(applicationLogBefore);
        EXPECT_NE(applicationTail.find("Rejoined Application Log"), std::string::npos);
        const std::wstring events = FromUtf16(ReadFileBytes(g_Event.StartedPath()));
        // The events file is read whole, so the run name is what ties the entry to this run.
        EXPECT_NE(events.find(L"Backup started - " + outcome.runName), std::wstring::npos);
    }
}

// An index whose load failed ends the job's wait for it.
TEST_F(BackupJobTest, FailedRepositoryIndexEndsTheWait)
{
    // The path lies under a folder that is not there, so the index cannot become ready. If the job
    // waited for readiness alone, RunJob would not get past its join.
    auto rep = std::make_shared<XRep>(scratch_ + L"\\missing\\DATA");
    SetCurrentRep(rep);
    rep->LoadOrScan();
    PhaseScript script({});
    SetBackupPhases(script.Phases());
    RunJob();
    EXPECT_FALSE(rep->Ready());
    EXPECT_EQ(script.Calls().back(), "summary");
    // Clears the global again, so that later tests do not start with this failed index.
    SetCurrentRep(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Launching.

// Phases that hold the job in its first phase until the test lets it go.
struct HeldJob {
    // Starts from the default phases and overwrites them through pointers, because assigning to
    // copies would leave the real phases in place.
    HeldJob()
    {
        BackupPhases phases = DefaultBackupPhases();
        for (std::function<void()>* phase :
             {&phases.shadowCopy, &phases.scan, &phases.analyze, &phases.uploadInventory, &phases.uploadData,
              &phases.validateInventory, &phases.refreshRepository, &phases.releaseShadowCopies})
            *phase = [] {};
        phases.readHiveList = [this] {
            // Counted before the wait, so that a test can see that the job has arrived here while
            // it is still held.
            ++started;
            JobWait().IgnoreJob().Limit(60000).Until([this] { return released.load(); });
        };
        phases.summary = [this] { ++summaries; };
        SetBackupPhases(phases);
    }
    // Lets the job go on and waits until its thread has ended.
    bool Finish()
    {
        // May be set before the job has reached its first phase; the wait there then ends at once.
        // A false return means the thread was still active when the limit ran out.
        released = true;
        return JobWait().IgnoreJob().Limit(60000).Until([] { return !JobLaunchActive(); }) == WaitEnd::Ready;
    }
    // Atomic because the job's thread changes the counters while the test's thread reads them, and
    // released goes the other way.
    std::atomic<int> started{0};
    std::atomic<int> summaries{0};
    std::atomic<bool> released{false};
};

struct RefusedCase {
    const char* name;
    std::function<void()> arrange;
};

// LaunchBackupThread returns true for a refused launch as well, so its result proves nothing here.
// The test looks instead at whether the launch slot changed and whether the first phase ran.
TEST_F(BackupJobTest, LaunchRefusedWhileAJobRunsOrWithoutJobState)
{
    const RefusedCase cases[] = {
        {"a backup runs", [] { g_Inventory.load()->backupRunning = 1; }},
        {"a restore runs", [] { g_Inventory.load()->restoreRunning = 1; }},
        {"no job state", [] { ReplaceInventory(nullptr); }},
        {"a job is being launched", [] { ASSERT_TRUE(ClaimJobLaunch()); }},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced for each case before arrange runs, so the running flag or the null state of one
        // case does not cause the refusal in the next.
        ReplaceInventory(std::make_shared<XInventory>());
        HeldJob held;
        c.arrange();
        // True in the case that claims the slot itself. The launch must leave that claim as it
        // was, and the test then gives it back so that later launches are not refused.
        const bool claimedHere = JobLaunchActive();
        EXPECT_TRUE(LaunchBackupThread());
        EXPECT_EQ(JobLaunchActive(), claimedHere) << "no job thread was started";
        if (claimedHere)
            ReleaseJobLaunch();
        EXPECT_EQ(held.started.load(), 0);
    }
    ReplaceInventory(std::make_shared<XInventory>());
}

// The pause and abort of an earlier job end with it; an abort asked while the new job still waits
// before its run opens (here for the drive cache) ends that job as aborted, before any volume phase.
TEST_F(BackupJobTest, AbortAskedBeforeTheRunOpensEndsTheJob)
{
    auto finished = [] { return JobWait().IgnoreJob().Limit(60000).Until([] { return !JobLaunchActive(); }); };
    {
        // Set before the launch, these belong to an earlier job. The launch has to clear both, or
        // the run would stop short of the full list of phases.
        g_Paused = 1;
        g_AbortRequested = 1;
        PhaseScript script({});
        SetBackupPhases(script.Phases());
        ASSERT_TRUE(LaunchBackupThread());
        // Waiting for the slot to come free also keeps the script alive until the job's thread has
        // stopped using it.
        ASSERT_EQ(finished(), WaitEnd::Ready);
        EXPECT_EQ(script.Calls(), kFullRoad) << "an earlier job's abort is not this job's";
        EXPECT_EQ(script.Result().result, JOB_OK);
    }
    {
        // The order matters: the cache is held back before the launch, the flags are set while the
        // job waits, and the cache is released last. Flags set before the launch would be cleared
        // by it.
        g_Cache.ready = 0;
        PhaseScript script({});
        SetBackupPhases(script.Phases());
        ASSERT_TRUE(LaunchBackupThread());
        ASSERT_TRUE(JobLaunchActive());
        g_Paused = 1;
        g_AbortRequested = 1;
        g_Cache.ready = 1;
        ASSERT_EQ(finished(), WaitEnd::Ready);
        // The pause is on as well, and the job still ends, so an abort has to get through a paused
        // job. Release and summary run even though no volume phase did.
        EXPECT_EQ(script.Calls(), (std::vector<std::string>{"hives", "release", "summary"}));
        EXPECT_EQ(script.Result().failed, 1);
        EXPECT_EQ(script.Result().result, JOB_ABORTED);
    }
    g_Paused = 0;
    g_AbortRequested = 0;
}

TEST_F(BackupJobTest, TwoLaunchesBackToBackStartOneJob)
{
    HeldJob held;
    // The first job waits for the drive cache, well before its run marks the backup as running.
    g_Cache.ready = 0;
    EXPECT_TRUE(LaunchBackupThread());
    EXPECT_TRUE(JobLaunchActive()) << "the launch holds the job slot until its thread ends";
    // At this point backupRunning is not set yet, so the launch slot alone has to turn the second
    // launch away.
    EXPECT_TRUE(LaunchBackupThread());
    g_Cache.ready = 1;
    // Makes sure the job has reached its held phase before the counts are checked, so a started
    // value of 1 means one job and not one that is yet to come.
    ASSERT_EQ(JobWait().IgnoreJob().Limit(60000).Until([&held] { return held.started.load() > 0; }), WaitEnd::Ready);
    ASSERT_TRUE(held.Finish());
    EXPECT_EQ(held.started.load(), 1);
    EXPECT_EQ(held.summaries.load(), 1);
    EXPECT_NE(g_Inventory.load(), nullptr);

    // Once the job thread ended, the next launch starts a job again.
    HeldJob again;
    EXPECT_TRUE(LaunchBackupThread());
    ASSERT_TRUE(again.Finish());
    EXPECT_EQ(again.summaries.load(), 1);
}

} // namespace
