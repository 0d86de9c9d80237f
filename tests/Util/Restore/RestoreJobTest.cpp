/*
 * Runs the restore job with scripted steps in place of the real ones and checks which steps run,
 * in what order, and what state they leave. StepScript builds the step table, SetRestorePhases
 * installs it, and RunJob then starts the job on its own thread and waits. Steps act on the shared
 * g_Inventory, which is the same object as the fixture's job_. The summary step copies the state
 * while the job still holds it, since some fields are reset once it returns. The RestoreDirsTest
 * cases skip the job and call the real directory step on a tree and destination they set up
 * themselves.
 */
#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "tests/support/RecordingPages.h"
#include "Base/JobFlags.h"
#include "Util/Jobs/JobLaunch.h"
#include "Util/Jobs/JobRun.h"
#include "Class/JobState.h"
#include "Util/Restore/RestoreJob.h"
#include "Util/Restore/RestoreTargetPaths.h"
#include "Util/Restore/RestoreLaunch.h"
#include "Util/Restore/RestorePhases.h"
#include "Util/Restore/RestoreUnwritten.h"
#include "tests/support/RecordingPageShell.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "Base/TextConvert.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Stands in for the system call, so a test run does not change the machine's sleep state. The real
// call returns zero on failure, so a non-zero value has to come back here.
EXECUTION_STATE WINAPI QuietExecutionState(EXECUTION_STATE)
{
    return ES_CONTINUOUS;
}

// What a scripted step does on the job state.
using Action = std::function<void(XInventory& job)>;

// The job state as the summary saw it.
struct Outcome {
    uint8_t failed = 0;
    int32_t result = 0;
    void* restoreRoot = nullptr;
    std::wstring restoreDestination;
    std::vector<std::wstring> destinationRoots;
    std::vector<std::wstring> sourceNames;
    // Read during the summary, when a run opened by the job is still open. After the job it is 0
    // again, so checking it later would show nothing.
    uint8_t restoreRunning = 0;
    size_t notRestored = 0;
};

// Records the steps the job calls, in order, and runs each step's scripted action.
class StepScript {
public:
    // The keys are the names given to Step in Phases. An action under a name that no step has is
    // never run, and nothing reports it.
    explicit StepScript(std::map<std::string, Action> actions) : actions_(std::move(actions)) {}

    // The steps hold a pointer to this object, so the script must outlive every run that uses
    // them. The tests declare it before RunJob, which returns only when the job has ended.
    RestorePhases Phases()
    {
        RestorePhases phases;
        phases.shadowCopy = Step("shadow");
        phases.scan = Step("scan");
        phases.analyze = Step("analyze");
        phases.restoreDirs = Step("dirs");
        phases.restoreFiles = Step("files");
        // Recorded under a name of its own, so a test can tell which of the two file steps the job
        // chose.
        phases.restoreFilesThreaded = Step("filesT");
        phases.restoreLinks = Step("links");
        phases.restoreAcls = Step("acls");
        phases.deleteNewFiles = Step("newFiles");
        phases.releaseShadowCopies = Step("release");
        phases.summary = [this] {
            // Comes before the lock below because Record takes the same mutex, which is not
            // recursive: calling it with the lock held would hang.
            Record("summary");
            XInventory& job = *g_Inventory;
            std::lock_guard<std::mutex> hold(lock_);
            // Copied now because the job closes the run and empties its destination names after
            // the summary.
            outcome_.failed = job.statistics.failed;
            outcome_.result = job.statistics.result;
            outcome_.restoreRoot = job.restoreRoot;
            outcome_.restoreDestination = job.restoreDestination;
            outcome_.destinationRoots = job.destinationDriveNames;
            outcome_.sourceNames = job.sourceDriveNames;
            outcome_.restoreRunning = job.restoreRunning;
            outcome_.notRestored = job.notRestored.Count();
        };
        // Here "off" means disabled: id 107 with true is recorded as "nav 107 off".
        phases.setNavigationDisabled = [this](int32_t id, bool disabled) {
            Record("nav " + std::to_string(id) + (disabled ? " off" : " on"));
        };
        return phases;
    }

    // Returns a copy made under the lock, so the caller can walk the list without holding it.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    // The steps alone, without the navigation calls.
    std::vector<std::string> Steps()
    {
        std::vector<std::string> steps;
        // Searching backwards from position 0 can match only at the start, so this is a "begins
        // with" test.
        for (const std::string& call : Calls())
            if (call.rfind("nav ", 0) != 0)
                steps.push_back(call);
        return steps;
    }
    Outcome Result()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return outcome_;
    }

private:
    // The name is copied into the step, since the argument is gone by the time the step runs. The
    // action is looked up on each call, and a step without one is only recorded.
    std::function<void()> Step(const std::string& name)
    {
        return [this, name] {
            // Recorded before the action runs, so a step that fails or throws still shows in the
            // list. The "a step throws" case relies on this to see "scan".
            Record(name);
            const auto action = actions_.find(name);
            if (action != actions_.end())
                action->second(*g_Inventory);
        };
    }
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(call);
    }

    std::map<std::string, Action> actions_;
    // Guards calls_ and outcome_, which the job's thread writes and the test reads. The actions
    // are only read once the script is built, so they are not covered.
    std::mutex lock_;
    std::vector<std::string> calls_;
    Outcome outcome_;
};

// Makes an action that fails the job with the given code but returns normally, so it is the job
// that has to notice the failure and skip the later steps.
Action FailWith(int32_t code)
{
    return [code](XInventory& job) { job.statistics.Fail(code); };
}

// Every page the user could leave the restore for is locked: Restore Explorer and Activity Log too
// (paused from Activity Log, a restore could not be reached again).
const std::vector<std::string> kNavigationOff = {"nav 107 off", "nav 108 off", "nav 114 off", "nav 115 off",
                                                 "nav 119 off"};
// Same ids in the same order as the list above; the stop test joins the two and expects exactly
// that sequence.
const std::vector<std::string> kNavigationOn = {"nav 107 on", "nav 108 on", "nav 114 on", "nav 115 on",
                                                "nav 119 on"};

// Gives each test a fresh inventory holding I:\docs\sub and an E: drive, a scratch folder named
// after the test, and a logged-in user. It changes process-wide globals, so whatever SetUp or a
// test alters has to be put back in TearDown or the next test starts from it.
class RestoreJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        scratch_ = MakeScratchDir(L"job-" + std::wstring(test.begin(), test.end()));
        g_User.name = "ALICE";
        g_User.loggedIn = 1;
        // A repository that is not there: the road's login asks no question.
        g_User.repositories = {""};
        g_Options.autoLogin = 0;
        // The option is on by default, yet most tests expect the plain file step, because their
        // file counts stay at 10 or below.
        g_Options.multipleUploadThreads = 1;
        // Job logs land in the scratch folder, where JobLogs looks for them.
        g_Environment.historyFolders = {scratch_ + L"\\"};
        g_Environment.currentDestination = 0;
        // Saved before it is replaced, so that TearDown can put the real call back.
        savedExecution_ = g_SetThreadExecutionState;
        g_SetThreadExecutionState = QuietExecutionState;
        ResetPageSwitchStandIns(true);
        ResetRecordedPageCalls();
        job_ = std::make_shared<XInventory>();
        // The steps work through g_Inventory while the tests check job_, so both must be the same
        // object. The tree below is built in it for the same reason.
        ReplaceInventory(job_);
        driveI_ = job_->FindOrAddVolume(L"I:\\", L"I:\\");
        driveE_ = job_->FindOrAddVolume(L"E:\\", L"E:\\");
        docs_ = Dir(driveI_->root, L"docs");
        // Most tests restore this folder, so paths at the destination are relative to it: a child
        // "a" of sub_ restored to ...\out becomes ...\out\a.
        sub_ = Dir(docs_, L"sub");
    }
    void TearDown() override
    {
        // The installed steps point to a StepScript local to the test body, which is already
        // destroyed here.
        SetRestorePhases(DefaultRestorePhases());
        g_SetThreadExecutionState = savedExecution_;
        g_User.loggedIn = 0;
        g_Paused = 0;
        // A stop request left set would abort the next test's job.
        g_AbortRequested = 0;
        ResetPageSwitchStandIns();
        ReplaceInventory(std::make_shared<XInventory>());
    }

    // Creating the node and linking it into the parent are separate calls, and both are needed.
    // Adding the reparse point attribute turns the folder into a junction as far as the restore is
    // concerned.
    XDir* Dir(XDir* parent, const wchar_t* name, uint32_t attributes = FILE_ATTRIBUTE_DIRECTORY)
    {
        XDir* dir = job_->NewDir(parent, name);
        dir->attributes = attributes;
        AppendDir(parent, dir);
        return dir;
    }
    XFile* File(XDir* parent, const wchar_t* name)
    {
        XFile* file = job_->NewFile(parent, name);
        AppendFile(parent, file);
        return file;
    }

    // Runs the job on a thread of the test, as the launcher would, and waits for it.
    static void RunJob(std::vector<void*> roots, std::vector<std::wstring> destinations)
    {
        auto* args = new RestoreDirArgs{std::move(roots), std::move(destinations)};
        // The lambda takes a copy of the pointer, and args is not touched here again after it is
        // handed to the job.
        std::thread job([args] { StartRestoreDir(args); });
        // Once the thread is joined, everything the job wrote is visible to the test, so job_ can
        // be checked without a lock.
        job.join();
    }

    // Gives bare file names; a caller has to put the scratch folder in front to open or delete
    // one.
    std::vector<std::wstring> JobLogs() const { return ListNames(scratch_, L"*-Restore.log"); }

    std::shared_ptr<XInventory> job_;
    XDrive* driveI_ = nullptr;
    XDrive* driveE_ = nullptr;
    XDir* docs_ = nullptr;
    XDir* sub_ = nullptr;
    std::wstring scratch_;
    ExecutionStateCall savedExecution_ = nullptr;
};

// The full order with no stop. It names the plain file step, so it holds only while there are 10
// files or fewer or the threads option is off.
const std::vector<std::string> kFullRoad = {"shadow", "scan",  "analyze",  "dirs",    "files",
                                            "links",  "acls",  "newFiles", "release", "summary"};

// The restore's fields by kind, and the run opened by the job unless the computer restore opened
// it already.
TEST_F(RestoreJobTest, SetsTheRestoreUpByKind)
{
    struct KindCase {
        const char* name;
        uint8_t computerFlag;
        uint8_t driveFlag;
        // Untyped because a root is a folder node in the folder cases and a drive in the others.
        // The two flags set before the run tell the job which it is.
        std::vector<void*> roots;
        std::vector<std::wstring> destinations;
        void* restoreRoot;
        std::wstring restoreDestination;
        std::vector<std::wstring> sourceNames;
        // What the summary should see in restoreRunning: 1 where the job opened the run, 0 for the
        // computer restore, where the job must leave that alone.
        uint8_t runOpenedByJob;
    };
    const std::wstring folderOut = scratch_ + L"\\out\\";
    const std::wstring plain = scratch_ + L"\\Restore";
    const std::wstring driveOut = scratch_ + L"\\drive\\";
    const std::wstring rootName = XWString(driveI_->root->name);
    const std::vector<KindCase> cases = {
        {"folder", 0, 0, {sub_}, {folderOut}, sub_, scratch_ + L"\\out", {rootName}, 1},
        // Only a trailing backslash goes: "...\Restore" must not become "...\Restor".
        {"folder without trailing backslash", 0, 0, {sub_}, {plain}, sub_, plain, {rootName}, 1},
        {"drive", 0, 1, {driveI_}, {driveOut}, driveI_, scratch_ + L"\\drive", {L"I:\\"}, 1},
        {"computer with two roots",
         1,
         0,
         {driveI_, driveE_},
         {L"Y:\\", L"Z:\\"},
         driveE_,
         L"Z:\\",
         {L"I:\\", L"E:\\"},
         0},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags are written for each case, since the cases share one inventory and a flag
        // from the previous case would change the kind.
        job_->restoreFlags[kComputerRestoreFlag] = c.computerFlag;
        job_->restoreFlags[kDriveRestoreFlag] = c.driveFlag;
        StepScript script({});
        SetRestorePhases(script.Phases());
        RunJob(c.roots, c.destinations);
        const Outcome outcome = script.Result();
        EXPECT_EQ(script.Steps(), kFullRoad);
        EXPECT_EQ(outcome.failed, 0);
        EXPECT_EQ(outcome.restoreRoot, c.restoreRoot);
        EXPECT_EQ(outcome.restoreDestination, c.restoreDestination);
        // The list keeps each destination as it was passed, trailing backslash included.
        EXPECT_EQ(outcome.destinationRoots, c.destinations);
        EXPECT_EQ(outcome.sourceNames, c.sourceNames);
        EXPECT_EQ(outcome.restoreRunning, c.runOpenedByJob);
        EXPECT_EQ(job_->restoreRunning, 0) << "the run is closed after the summary";
        EXPECT_TRUE(job_->destinationDriveNames.empty());
    }
    // Looks at the disk as well as the fields: the folder must exist under its full name, and no
    // folder with the last letter cut off may have been made.
    const DWORD folder = GetFileAttributesW(plain.c_str());
    EXPECT_TRUE(folder != INVALID_FILE_ATTRIBUTES && (folder & FILE_ATTRIBUTE_DIRECTORY) != 0);
    EXPECT_EQ(GetFileAttributesW((scratch_ + L"\\Restor").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(RestoreJobTest, MakesAMissingNestedDestination)
{
    // None of a, b and c exists yet. CreateDirectoryW makes one level only, so the job has to make
    // the parents first.
    const std::wstring nested = scratch_ + L"\\a\\b\\c\\";
    StepScript script({});
    SetRestorePhases(script.Phases());
    RunJob({sub_}, {nested});
    EXPECT_EQ(script.Result().failed, 0);
    EXPECT_NE(GetFileAttributesW(nested.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A destination that can't be made fails the job before the shadow copy, with its own cause and the
// system's error (never as an error reading data), and the summary says so.
TEST_F(RestoreJobTest, FailsWhenTheDestinationCantBeMade)
{
    // A file, not a folder, so nothing can be created beneath it.
    WriteFileBytes(scratch_ + L"\\blocker", "x");
    StepScript script({});
    SetRestorePhases(script.Phases());
    RunJob({sub_}, {scratch_ + L"\\blocker\\inner\\"});
    EXPECT_EQ(script.Steps(), (std::vector<std::string>{"release", "summary"}));
    EXPECT_EQ(script.Result().result, JOB_DESTINATION_NOT_MADE);
    // Read from the inventory after the run, so the system's error must still be there once the
    // job has ended.
    EXPECT_NE(job_->statistics.destinationError, 0u);
}

TEST_F(RestoreJobTest, ChoosesTheFileStepByOptionAndCount)
{
    // The threaded step needs both the option and more than 10 files, missing and changed counted
    // together. So 6 + 5 = 11 picks "filesT", while 5 + 5 = 10 stays with "files".
    struct ChoiceCase {
        const char* name;
        uint8_t option;
        size_t missing;
        size_t changed;
        const char* step;
    };
    const std::vector<ChoiceCase> cases = {
        {"option on, 11 files", 1, 6, 5, "filesT"},
        {"option on, 10 files", 1, 5, 5, "files"},
        {"option off, 11 files", 0, 6, 5, "files"},
    };
    XFile* file = File(sub_, L"f.txt");
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_Options.multipleUploadThreads = c.option;
        // The lists are filled in the analyze step because the job makes its choice after that.
        // Only their lengths matter, so one file is repeated; the scripted file steps never open
        // it.
        const Action analyze = [&c, file](XInventory& job) {
            job.deletedFiles.assign(c.missing, file);
            job.filesToRestore.assign(c.changed, file);
        };
        StepScript script({{"analyze", analyze}});
        SetRestorePhases(script.Phases());
        RunJob({sub_}, {scratch_ + L"\\out\\"});
        const std::vector<std::string> steps = script.Steps();
        // Must stop the test here if the list is short, because index 4 is read next. Positions 0
        // to 3 are shadow, scan, analyze and dirs, which leaves 4 for the file step.
        ASSERT_GE(steps.size(), 5u);
        EXPECT_EQ(steps[4], c.step);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "files") + std::count(steps.begin(), steps.end(), "filesT"),
                  1);
    }
}

// Each stop skips every later step, never the closing sequence, and leaves the navigation usable.
TEST_F(RestoreJobTest, StopsSkipLaterStepsButNeverTheClosingSequence)
{
    struct StopCase {
        const char* name;
        bool loggedIn;
        std::map<std::string, Action> actions;
        // Uses the real RestoreDirs, which records nothing. That is why "dirs" is missing from the
        // expected steps of that case even though the step is reached.
        bool realDirs;
        bool noRoots;
        std::vector<std::string> steps;
        int32_t result;
    };
    // Set during analyze, so the stop is already waiting when the directory step begins.
    const Action pauseAndAbort = [](XInventory&) {
        g_Paused = 1;
        g_AbortRequested = 1;
    };
    const Action throws = [](XInventory&) { throw std::runtime_error("scan fault"); };
    // With no login or no roots not even the shadow copy is tried, but release and summary still
    // run. A thrown exception must end as a job result and not leave the job's thread, where it
    // would end the process.
    const std::vector<StopCase> cases = {
        {"no login", false, {}, false, false, {"release", "summary"}, JOB_NOT_AUTHENTICATED},
        {"shadow copy fails", true, {{"shadow", FailWith(JOB_SHADOW_COPY_FAILED)}}, false, false,
         {"shadow", "release", "summary"}, JOB_SHADOW_COPY_FAILED},
        {"abort inside the directory step", true, {{"analyze", pauseAndAbort}}, true, false,
         {"shadow", "scan", "analyze", "release", "summary"}, JOB_ABORTED},
        {"a step throws", true, {{"scan", throws}}, false, false, {"shadow", "scan", "release", "summary"},
         JOB_STREAM_ERROR},
        {"no roots", true, {}, false, true, {"release", "summary"}, JOB_STREAM_ERROR},
    };
    // Listed for restore only in the case with the real directory step, and must not exist at the
    // destination afterwards in any case.
    XDir* missing = Dir(sub_, L"missing");
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(scratch_ + L"\\out");
        // Old logs go first so that exactly one, this run's own, is found below.
        for (const std::wstring& name : JobLogs())
            DeleteFileW((scratch_ + L"\\" + name).c_str());
        g_User.loggedIn = c.loggedIn ? 1 : 0;
        ResetPageSwitchStandIns(false);
        std::map<std::string, Action> actions = c.actions;
        if (c.realDirs) {
            // Copied before the entry is replaced, so the new action can fill the list and then
            // call the old one. A case with realDirs must therefore script an analyze action, as
            // calling an empty one throws.
            const Action analyze = actions["analyze"];
            actions["analyze"] = [analyze, missing](XInventory& job) {
                job.deletedDirs = {missing};
                analyze(job);
            };
        }
        StepScript script(actions);
        RestorePhases phases = script.Phases();
        if (c.realDirs)
            phases.restoreDirs = RestoreDirs;
        SetRestorePhases(phases);
        if (c.noRoots)
            RunJob({}, {});
        else
            RunJob({sub_}, {scratch_ + L"\\out\\"});
        // Cleared before the next case, which would otherwise start with the stop already
        // requested.
        g_Paused = 0;
        g_AbortRequested = 0;

        EXPECT_EQ(script.Steps(), c.steps);
        EXPECT_EQ(script.Result().failed, 1);
        EXPECT_EQ(script.Result().result, c.result);
        // Five locks followed by five unlocks, once each. A missed unlock, a second lock or a
        // different order makes the comparison fail.
        std::vector<std::string> expected = kNavigationOff;
        expected.insert(expected.end(), kNavigationOn.begin(), kNavigationOn.end());
        std::vector<std::string> navigation;
        for (const std::string& call : script.Calls())
            if (call.rfind("nav ", 0) == 0)
                navigation.push_back(call);
        EXPECT_EQ(navigation, expected);
        EXPECT_EQ(job_->restoreRunning, 0);
        EXPECT_EQ(GetFileAttributesW((scratch_ + L"\\out\\missing").c_str()), INVALID_FILE_ATTRIBUTES);
        // The job log is closed: a line logged now does not reach it.
        const std::vector<std::wstring> logs = JobLogs();
        // Guards the index used below, and shows that the job opened a single log even when it
        // stopped early.
        ASSERT_EQ(logs.size(), 1u);
        XLOG(LogLevelError, L"RestoreJobTest", L"after the job\n");
        const std::string log = ReadFileBytes(scratch_ + L"\\" + logs[0]);
        EXPECT_NE(log.find("RESTORE STARTED"), std::string::npos);
        EXPECT_NE(log.find("Log Finished"), std::string::npos);
        EXPECT_EQ(log.find("after the job"), std::string::npos);
    }
}

// A stop lists every folder, junction and file that the steps after it never wrote, with the
// reason it stopped: the list holds what is missing at the destination, and nothing that is there.
TEST_F(RestoreJobTest, AStopListsWhatTheLaterStepsNeverWrote)
{
    // A folder in made must exist afterwards. Each name in listed must be absent from the disk and
    // appear in the list with the given reason.
    struct StopCase {
        const char* name;
        std::string stopIn;
        std::vector<std::wstring> made;
        std::vector<std::wstring> listed;
        std::wstring reason;
        std::vector<std::string> steps;
    };
    // In the first case g.txt is not expected: the file step did run, so its files are its own to
    // report, and it reports only f.txt. The junction j is listed because the link step never
    // came. In the second case nothing was written, so all four are listed.
    const std::vector<StopCase> cases = {
        {"the repository lost in the file step", "files", {L"a"}, {L"f.txt", L"j"}, kRepositoryLost,
         {"shadow", "scan", "analyze", "files", "release", "summary"}},
        {"an abort before the first folder", "analyze", {}, {L"a", L"j", L"f.txt", L"g.txt"},
         L"the restore was aborted by the user", {"shadow", "scan", "analyze", "release", "summary"}},
    };
    XDir* a = Dir(sub_, L"a");
    XDir* junction = Dir(sub_, L"j", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    XFile* f = File(sub_, L"f.txt");
    XFile* g = File(sub_, L"g.txt");
    const std::wstring out = scratch_ + L"\\out";
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(out);
        // The real directory step adds to this list and the cases share the inventory. The list of
        // items not restored is not cleared here, so the counts below also show that a new run
        // starts with an empty one.
        job_->junctionsToRestore.clear();
        std::map<std::string, Action> actions;
        actions["analyze"] = [&](XInventory& job) {
            job.deletedDirs = {a, junction};
            job.deletedFiles = {f};
            job.filesToRestore = {g};
            if (c.stopIn == "analyze") {
                g_Paused = 1;
                g_AbortRequested = 1;
            }
        };
        // The file step lists the files it did not write and stops: the later steps are the job's.
        actions["files"] = [&](XInventory& job) {
            job.notRestored.Add(L"test", out + L"\\f.txt", kRepositoryLost);
            // Leaves the reason for the job, which uses it for the items of the steps it then
            // skips, such as the junction.
            RestoreStopsBecause(job, kRepositoryLost);
            job.statistics.Fail(JOB_DATA_UPLOAD_FAILED);
        };
        StepScript script(actions);
        RestorePhases phases = script.Phases();
        // The real step is needed here: it makes folder "a" and passes the junction on to the link
        // step.
        phases.restoreDirs = RestoreDirs;
        g_Options.multipleUploadThreads = 0;
        SetRestorePhases(phases);
        RunJob({sub_}, {out + L"\\"});
        g_Paused = 0;
        g_AbortRequested = 0;
        g_Options.multipleUploadThreads = 1;

        EXPECT_EQ(script.Steps(), c.steps);
        for (const std::wstring& name : c.made)
            EXPECT_TRUE(FileExists(out + L"\\" + name)) << ToNarrow(name);
        std::set<std::wstring> expected;
        for (const std::wstring& name : c.listed) {
            expected.insert(out + L"\\" + name);
            EXPECT_FALSE(FileExists(out + L"\\" + name)) << ToNarrow(name);
        }
        // Sets, because the order of the list is not part of the rule. A set would hide a path
        // listed twice, so the count is compared as well.
        std::set<std::wstring> listed;
        for (const NotRestoredItem& item : job_->notRestored.Items()) {
            EXPECT_EQ(item.reason, c.reason) << ToNarrow(item.path);
            listed.insert(item.path);
        }
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(job_->notRestored.Count(), expected.size()) << "each listed once";
        EXPECT_EQ(script.Result().notRestored, expected.size()) << "the summary's count";
    }
}

// A restore of the same loaded backup after a failed one starts clean.
TEST_F(RestoreJobTest, ASecondRestoreDoesNotStartFailed)
{
    StepScript failing({{"scan", FailWith(JOB_READ_ERROR)}});
    SetRestorePhases(failing.Phases());
    RunJob({sub_}, {scratch_ + L"\\out\\"});
    // If the first run had not failed, the second would prove nothing. Both use the same
    // inventory, so the old failure has to be cleared by the job itself.
    ASSERT_EQ(failing.Result().result, JOB_READ_ERROR);
    StepScript fine({});
    SetRestorePhases(fine.Phases());
    RunJob({sub_}, {scratch_ + L"\\out\\"});
    EXPECT_EQ(fine.Steps(), kFullRoad);
    EXPECT_EQ(fine.Result().failed, 0);
    EXPECT_EQ(fine.Result().result, JOB_OK);
}

// Items a step could not restore fail the job before the summary, with the data code unless a
// code is set.
TEST_F(RestoreJobTest, ItemsNotRestoredFailTheJob)
{
    XFile* file = File(sub_, L"f.txt");
    const Action analyze = [file](XInventory& job) { job.deletedFiles = {file}; };
    StepScript script({{"analyze", analyze}});
    RestorePhases phases = script.Phases();
    // Reports an item but does not fail the job, so the failure the summary sees can only come
    // from the job's own check of the list.
    phases.restoreFiles = [] { g_Inventory.load()->notRestored.Add(L"RestoreFiles", L"f.txt", L"no chunk"); };
    SetRestorePhases(phases);
    RunJob({sub_}, {scratch_ + L"\\out\\"});
    EXPECT_EQ(script.Result().notRestored, 1u);
    EXPECT_EQ(script.Result().failed, 1);
    EXPECT_EQ(script.Result().result, JOB_DATA_UPLOAD_FAILED);
}

// These tests call RestoreDirs directly on the test's thread. They must therefore set the root and
// destination and create the destination folder, which the job otherwise does first.
class RestoreDirsTest : public RestoreJobTest {};

// Missing directories are made parents first; a junction is listed for the link step and not made;
// one that exists is logged; a name that can't be a path is reported not restored.
TEST_F(RestoreDirsTest, MakesMissingDirectoriesAndListsJunctions)
{
    const std::wstring out = scratch_ + L"\\out";
    ASSERT_TRUE(CreateDirectoryW(out.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((out + L"\\there").c_str(), nullptr));
    XDir* a = Dir(sub_, L"a");
    XDir* b = Dir(a, L"b");
    XDir* junction = Dir(sub_, L"j", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    XDir* there = Dir(sub_, L"there");
    // The parent-folder name would lead out of the destination, so it serves as the name that must
    // not be used as a path.
    XDir* bad = Dir(sub_, L"..");
    job_->restoreRoot = sub_;
    job_->restoreDestination = out;
    job_->deletedDirs = {a, b, junction, there, bad};
    LogCapture capture(scratch_ + L"\\dirs.log");
    RestoreDirs();
    const std::vector<std::string> messages = capture.Messages();

    EXPECT_NE(GetFileAttributesW((out + L"\\a\\b").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((out + L"\\j").c_str()), INVALID_FILE_ATTRIBUTES);
    // The link step gets the node itself, not a path.
    EXPECT_EQ(job_->junctionsToRestore, std::vector<void*>{junction});
    const std::string exists = "Directory Path Exists: " + std::string(out.begin(), out.end()) + "\\there";
    std::string all;
    for (const std::string& line : messages)
        all += line + "|";
    EXPECT_NE(all.find(exists), std::string::npos) << all << " wanted " << exists;
    // Only ".." counts as not restored. The folder that was already there and the junction are not
    // failures.
    EXPECT_EQ(job_->notRestored.Count(), 1u);
}

// A directory the step can't have at the destination is listed, never only logged: one whose name
// a file holds, one that can't be created (its parent is a file), and a later one of two names
// that fold to one (the first is made; nothing lands in it from the second).
TEST_F(RestoreDirsTest, ADirectoryThatCantBeMadeIsListedAsNotRestored)
{
    const std::wstring out = scratch_ + L"\\out";
    ASSERT_TRUE(CreateDirectoryW(out.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(out + L"\\taken", "a file of that name"));
    XDir* taken = Dir(sub_, L"taken");
    XDir* below = Dir(taken, L"below");
    XDir* first = Dir(sub_, L"Photos");
    XDir* later = Dir(sub_, L"PHOTOS");
    XDir* inLater = Dir(later, L"2020");
    XDir* made = Dir(sub_, L"made");
    job_->restoreRoot = sub_;
    job_->restoreDestination = out;
    // PHOTOS and its child come before Photos in this list, yet Photos is the one made. It was
    // added to sub_ first, so the order of this list must not decide which name wins.
    job_->deletedDirs = {taken, below, later, inLater, first, made};
    RestoreDirs();

    // The file in the way must keep its content: the step may not replace it to make room for the
    // folder.
    EXPECT_EQ(ReadFileBytes(out + L"\\taken"), "a file of that name");
    EXPECT_TRUE(FileExists(out + L"\\made"));
    EXPECT_TRUE(FileExists(out + L"\\Photos"));
    EXPECT_FALSE(FileExists(out + L"\\Photos\\2020")) << "nothing of the later name lands in the first";
    std::map<std::wstring, std::wstring> listed;
    for (const NotRestoredItem& item : job_->notRestored.Items())
        listed[item.path] = item.reason;
    std::wstring laterPath, inLaterPath;
    // Folders lost to a folded name are listed under their path in the backup, not under the
    // destination, where that path would mean the first folder.
    NodePath(later, laterPath);
    NodePath(inLater, inLaterPath);
    // Has to come before the lookups below, because operator[] on a map adds an empty entry for a
    // path that is absent.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[out + L"\\taken"], L"a file holds the folder's name");
    // Only the start of the reason is compared, so more text may follow it.
    EXPECT_EQ(listed[out + L"\\taken\\below"].rfind(L"the folder could not be created", 0), 0u);
    EXPECT_EQ(listed[laterPath], kFoldedNameReason);
    EXPECT_EQ(listed[inLaterPath], kFoldedNameReason);
}

// The launchers start nothing without something to restore.
TEST(RestoreLaunchTest, RefusesAnEmptySelection)
{
    // Covers an empty list, no list and no folder. The check after them shows that no refused call
    // leaves a job marked as active.
    EXPECT_FALSE(LaunchRestoreFiles(std::make_unique<std::vector<XFile*>>(), L"T:\\x\\"));
    EXPECT_FALSE(LaunchRestoreFiles(nullptr, L"T:\\x\\"));
    EXPECT_FALSE(LaunchRestoreDir(nullptr, L"T:\\x\\"));
    EXPECT_FALSE(JobLaunchActive());
}

} // namespace
