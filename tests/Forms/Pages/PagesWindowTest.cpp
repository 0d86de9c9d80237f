#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Class/XString.h"
#include "Controls/ControlWindow.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelProgressBar.h"
#include "Forms/Pages/LoginPage.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Pages/ProgressPage.h"
#include "Forms/Pages/SummaryPage.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "Platform/DiskManifest.h"
#include "Platform/SystemRestart.h"
#include "Base/JobFlags.h"
#include "Base/TextConvert.h"
#include "Util/Analyze/Analyze.h"
#include "Util/Jobs/JobLaunch.h"
#include "Util/Scan/ScanCompare.h"
#include "Util/Scan/ScanWalk.h"
#include "Class/JobState.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/TestFiles.h"

#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kNavigation[] = {107, 108, 114, 115, 119};
const std::wstring kRestartRefused = L"Windows could not be restarted. Restart it to complete the restore.";

// Restarts nothing: records the calls and answers as a test says.
class RecordingRestart final : public SystemRestart {
public:
    bool EnableShutdownPrivilege(DWORD& error) override
    {
        calls.push_back(L"privilege");
        error = granted ? 0 : ERROR_NOT_ALL_ASSIGNED;
        return granted;
    }
    bool Restart(UINT flags, DWORD reason, DWORD& error) override
    {
        wchar_t text[64];
        swprintf(text, 64, L"restart %X %X", flags, static_cast<unsigned>(reason));
        calls.push_back(text);
        error = accepts ? 0 : ERROR_ACCESS_DENIED;
        return accepts;
    }
    bool granted = true;
    bool accepts = true;
    std::vector<std::wstring> calls;
};

WNDPROC g_ParentProc = nullptr;

// The test window takes the main window's part in page switches asked for on other threads.
LRESULT CALLBACK MainStandInProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SWITCH_PAGE) {
        RunPostedPageSwitch(wParam, lParam);
        return 0;
    }
    return CallWindowProcW(g_ParentProc, window, message, wParam, lParam);
}

WPARAM Click(int id, WORD code = CN_CLICK)
{
    return MAKEWPARAM(id, code);
}

// The real Login, Progress and Summary pages (and a stand-in Home page) under a test window that
// plays the main window, with the navigation buttons on it, a frame that keeps the status texts,
// and a job state of its own.
class PagesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterControlClasses();
        RegisterOrvelProgressBar();
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
        g_ParentProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(parent_.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MainStandInProc)));
        g_MainWindow = parent_.window;
        int x = 5;
        for (const int id : kNavigation) {
            buttons_[id] = CreateOrvelButton(parent_.window, id, RECT{x, 5, 90, 30}, L"nav", 0xFF2060A0, 0,
                                             canvas_.Context());
            x += 100;
        }
        ForgetCurrentPage();
        CreateHomeWindow(parent_.window);
        ASSERT_NE(CreateLoginWindow(parent_.window), nullptr);
        ASSERT_NE(CreateProgressWindow(parent_.window), nullptr);
        ASSERT_NE(CreateSummaryWindow(parent_.window), nullptr);
        savedUser_ = g_User;
        job_ = std::make_shared<XInventory>();
        ReplaceInventory(job_);
        g_Paused = 0;
        g_AbortRequested = 0;
        PumpFor(100);
    }

    void TearDown() override
    {
        for (const HWND page : {g_Pages.home, g_Pages.login, g_Pages.progress, g_Pages.summary})
            if (page != nullptr)
                DestroyWindow(page);
        g_Pages = ShellPages();
        g_ProgressPage = nullptr;
        for (const auto& entry : buttons_)
            DestroyWindow(entry.second);
        SetWindowLongPtrW(parent_.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_ParentProc));
        g_MainWindow = nullptr;
        ForgetCurrentPage();
        g_User = savedUser_;
        g_LoginUnderWay = false;
        g_Paused = 0;
        g_AbortRequested = 0;
        ReplaceInventory(std::make_shared<XInventory>());
        Pump();
    }

    bool Shown(HWND page) const { return IsWindowVisible(page) != FALSE; }
    bool NavigationDisabled(int id) { return ButtonStateOf(buttons_[id]).disabled; }
    HWND Child(HWND page, int id) const { return GetDlgItem(page, id); }
    int CountTexts(const std::wstring& text)
    {
        int count = 0;
        for (const std::wstring& t : frame_.Texts())
            count += t == text;
        return count;
    }

    PixelCanvas canvas_{800, 700};
    SharedContextScope shared_{canvas_.Context()};
    TestParent parent_{RECT{50, 50, 760, 680}};
    StatusFrame frame_;
    std::map<int, HWND> buttons_;
    XUser savedUser_;
    std::shared_ptr<XInventory> job_;
};

// A validated inventory of one volume in a history folder of the test's own, as a backup leaves it.
std::wstring WriteValidatedInventory(const std::wstring& name)
{
    const std::wstring history = MakeScratchDir(name) + L"\\";
    g_User.name = "PAGES";
    g_User.repositories = {"R:\\"};
    g_User.repositoryKeys = {""};
    g_Environment.historyFolders = {history};
    g_Environment.currentDestination = 0;
    XInventory saved;
    saved.FindOrAddVolume(L"C:\\", L"C:");
    saved.MakeRunName();
    if (!saved.SaveInventory())
        return L"";
    for (const std::wstring& file : ListNames(history, L"*.OBFU.zip")) {
        std::wstring validated = file;
        validated.replace(validated.size() - 8, 4, L"OBFV");
        MoveFileW((history + file).c_str(), (history + validated).c_str());
        return validated;
    }
    return L"";
}

struct SummaryCase {
    const char* name;
    uint8_t rebootNeeded;
    bool granted;
    bool accepts;
    int32_t startPage;
    std::vector<std::wstring> restartCalls;
    bool refusalPosted;
};

class SummaryButtonTest : public PagesWindowTest, public ::testing::WithParamInterface<SummaryCase> {};

// The button restarts only when the restore asked for it, reports a restart that did not happen,
// and always unlocks the navigation, loads the newest backup and ends on Home.
TEST_P(SummaryButtonTest, ContinuesFromTheSummary)
{
    const SummaryCase& c = GetParam();
    ASSERT_FALSE(WriteValidatedInventory(std::wstring(L"summary-") + std::wstring(c.name, c.name + strlen(c.name)))
                     .empty());
    RecordingRestart restart;
    restart.granted = c.granted;
    restart.accepts = c.accepts;
    SystemRestartScope scope(restart);
    job_->statistics.rebootNeeded = c.rebootNeeded;
    if (c.startPage == kNavHome)
        ShowPanel(Page::Home, kNavHome, kNavHome, false);
    else
        ShowPanel(Page::Summary, kNavFullBackup, kHelpKeySummary, true);
    for (const int id : kNavigation)
        SetButtonDisabled(buttons_[id], id == kNavFullBackup ? 0 : 1);
    Pump();
    ASSERT_EQ(job_->firstVolume, nullptr);

    SendMessageW(g_Pages.summary, WM_COMMAND, Click(IDC_SUMMARY_BUTTON), 0);
    PumpFor(200);

    EXPECT_EQ(restart.calls, c.restartCalls);
    EXPECT_EQ(CountTexts(kRestartRefused), c.refusalPosted ? 1 : 0);
    for (const int id : kNavigation)
        EXPECT_FALSE(NavigationDisabled(id)) << id;
    EXPECT_EQ(CurrentPageId(), kNavHome);
    EXPECT_TRUE(Shown(g_Pages.home));
    EXPECT_FALSE(Shown(g_Pages.summary));
    const std::shared_ptr<XInventory> now = HoldInventory();
    ASSERT_NE(now, nullptr);
    ASSERT_NE(now->firstVolume, nullptr) << "the newest backup was not loaded";
    EXPECT_TRUE(XStringEquals(now->firstVolume->name, L"C:\\"));
}

const std::wstring kRestartCall = L"restart 12 80020003";

INSTANTIATE_TEST_SUITE_P(
    Table, SummaryButtonTest,
    ::testing::Values(SummaryCase{"NoRebootFromSummary", 0, true, true, kNavFullBackup, {}, false},
                      SummaryCase{"RebootAccepted", 1, true, true, kNavFullBackup, {L"privilege", kRestartCall}, false},
                      SummaryCase{"RebootRefused", 1, true, false, kNavFullBackup, {L"privilege", kRestartCall}, true},
                      SummaryCase{"PrivilegeRefused", 1, false, true, kNavFullBackup, {L"privilege"}, true},
                      SummaryCase{"HomeAlreadyCurrent", 0, true, true, kNavHome, {}, false},
                      SummaryCase{"RebootFromHome", 1, true, true, kNavHome, {L"privilege", kRestartCall}, false}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.name); });

// While the job's thread has not ended, the click waits for it; then it acts once.
TEST_F(PagesWindowTest, SummaryWaitsForTheJobToEnd)
{
    ASSERT_FALSE(WriteValidatedInventory(L"summary-wait").empty());
    RecordingRestart restart;
    SystemRestartScope scope(restart);
    job_->statistics.rebootNeeded = 1;
    ShowPanel(Page::Summary, kNavFullBackup, kHelpKeySummary, true);
    ASSERT_TRUE(ClaimJobLaunch());
    SendMessageW(g_Pages.summary, WM_COMMAND, Click(IDC_SUMMARY_BUTTON), 0);
    PumpFor(400);
    EXPECT_TRUE(restart.calls.empty());
    EXPECT_EQ(CurrentPageId(), kNavFullBackup);
    EXPECT_EQ(job_->firstVolume, nullptr) << "the job state was loaded under the job";

    ReleaseJobLaunch();
    EXPECT_TRUE(PumpUntil([] { return CurrentPageId() == kNavHome; }, 3000));
    PumpFor(300);
    EXPECT_EQ(restart.calls, (std::vector<std::wstring>{L"privilege", kRestartCall}));
}

// A held button repeats its command; only its release continues.
TEST_F(PagesWindowTest, SummaryIgnoresRepeatTicks)
{
    RecordingRestart restart;
    SystemRestartScope scope(restart);
    job_->statistics.rebootNeeded = 1;
    ShowPanel(Page::Summary, kNavFullBackup, kHelpKeySummary, true);
    for (int i = 0; i < 3; ++i)
        SendMessageW(g_Pages.summary, WM_COMMAND, Click(IDC_SUMMARY_BUTTON, CN_ACTIVATE), 0);
    PumpFor(100);
    EXPECT_TRUE(restart.calls.empty());
    EXPECT_EQ(CurrentPageId(), kNavFullBackup);
}

// Cancel releases a job waiting for the login: the wait answers false, the user is told, Home shows.
TEST_F(PagesWindowTest, CancelReleasesAWaitingJob)
{
    g_User.loggedIn = 0;
    const uint8_t savedAuto = g_Options.autoLogin;
    g_Options.autoLogin = 0;
    ShowPanel(Page::Home, kNavHome, kNavHome, false);
    std::atomic<int> answer{-1};
    std::thread job([&] { answer = WaitForLogin() ? 1 : 0; });
    EXPECT_TRUE(PumpUntil([] { return CurrentPageId() == kNavLogin; }, 5000));
    EXPECT_TRUE(Shown(g_Pages.login));
    EXPECT_EQ(answer.load(), -1) << "the wait ended before Cancel";

    SendMessageW(g_Pages.login, WM_COMMAND, Click(IDC_LOGIN_CANCEL), 0);
    EXPECT_TRUE(PumpUntil([&] { return answer.load() != -1; }, 5000));
    job.join();
    PumpFor(100);
    EXPECT_EQ(answer.load(), 0);
    EXPECT_EQ(CountTexts(L"Login Canceled. Login will be requested again when required."), 1);
    EXPECT_EQ(CurrentPageId(), kNavHome);
    EXPECT_TRUE(Shown(g_Pages.home));
    EXPECT_FALSE(Shown(g_Pages.login));
    g_Options.autoLogin = savedAuto;
}

// With Home current, Cancel switches nothing (a hidden Home stays hidden) and still tells the user.
TEST_F(PagesWindowTest, CancelWithHomeCurrentSwitchesNothing)
{
    ShowPanel(Page::Home, kNavHome, kNavHome, false);
    ShowWindow(g_Pages.home, SW_HIDE);
    SendMessageW(g_Pages.login, WM_COMMAND, Click(IDC_LOGIN_CANCEL), 0);
    PumpFor(100);
    EXPECT_EQ(CurrentPageId(), kNavHome);
    EXPECT_FALSE(Shown(g_Pages.home));
    EXPECT_EQ(CountTexts(L"Login Canceled. Login will be requested again when required."), 1);
}

// The check box turns both automatic-login bytes on and off together.
TEST_F(PagesWindowTest, AutomaticLoginBoxSetsBothBytes)
{
    const uint8_t savedAuto = g_Options.autoLogin, savedBox = g_Options.autoLoginShown;
    g_Options.autoLogin = 0;
    g_Options.autoLoginShown = 0;
    ShowPanel(Page::Login, kNavLogin, kHelpKeyLogin, false);
    const HWND box = Child(g_Pages.login, IDC_LOGIN_AUTOMATIC);
    SendMessageW(box, BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(g_Options.autoLogin, 1);
    EXPECT_EQ(g_Options.autoLoginShown, 1);
    SendMessageW(box, BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(g_Options.autoLogin, 0);
    EXPECT_EQ(g_Options.autoLoginShown, 0);
    g_Options.autoLogin = savedAuto;
    g_Options.autoLoginShown = savedBox;
}

// Input the account can't carry never reaches the user record or a login.
TEST_F(PagesWindowTest, RefusedInputStartsNoLogin)
{
    g_User.name = "KEPT";
    g_User.password = "kept";
    g_User.repositories.clear();
    ShowPanel(Page::Login, kNavLogin, kHelpKeyLogin, false);
    const struct {
        const wchar_t* name;
        const wchar_t* password;
    } typed[] = {{L"", L"secret"}, {L"tester", L""}, {L"te\u4e2dster", L"secret"}, {L"tester", L"pa\u0100ss"}};
    for (const auto& t : typed) {
        SetDlgItemTextW(g_Pages.login, IDC_LOGIN_NAME, t.name);
        SetDlgItemTextW(g_Pages.login, IDC_LOGIN_PASSWORD, t.password);
        SendMessageW(g_Pages.login, WM_COMMAND, Click(IDC_LOGIN_BUTTON), 0);
        PumpFor(50);
        EXPECT_EQ(g_User.name, "KEPT");
        EXPECT_EQ(g_User.password, "kept");
        EXPECT_FALSE(g_LoginUnderWay.load());
    }
    int refusals = 0;
    for (const std::wstring& text : frame_.Texts()) {
        EXPECT_EQ(text.find(L"Connecting to:"), std::wstring::npos) << "a login started";
        refusals += text.find(L"user name") != std::wstring::npos;
    }
    EXPECT_EQ(refusals, 4);
}

// A held Login repeats its command: only the release logs in, and never a second time while the
// page's own login is under way.
TEST_F(PagesWindowTest, HeldLoginStartsOneLogin)
{
    g_User.repositories.clear();
    g_User.repositoryText.clear();
    ShowPanel(Page::Login, kNavLogin, kHelpKeyLogin, false);
    SetDlgItemTextW(g_Pages.login, IDC_LOGIN_NAME, L"tester");
    SetDlgItemTextW(g_Pages.login, IDC_LOGIN_PASSWORD, L"Pa ss#1");
    for (int i = 0; i < 4; ++i)
        SendMessageW(g_Pages.login, WM_COMMAND, Click(IDC_LOGIN_BUTTON, CN_ACTIVATE), 0);
    EXPECT_FALSE(g_LoginUnderWay.load());
    SendMessageW(g_Pages.login, WM_COMMAND, Click(IDC_LOGIN_BUTTON), 0);
    EXPECT_TRUE(g_LoginUnderWay.load());
    EXPECT_EQ(g_User.name, "TESTER");
    EXPECT_EQ(g_User.password, "Pa ss#1");
    SendMessageW(g_Pages.login, WM_COMMAND, Click(IDC_LOGIN_BUTTON), 0);
    PumpFor(300);
    EXPECT_EQ(CountTexts(L"Connecting to: "), 1);
    // The frame's result lets the page start another.
    LoginResultArrived();
    SendMessageW(g_Pages.login, WM_COMMAND, Click(IDC_LOGIN_BUTTON), 0);
    PumpFor(300);
    EXPECT_EQ(CountTexts(L"Connecting to: "), 2);
}

// Pause and Abort act on their release only; Abort shows only while paused.
TEST_F(PagesWindowTest, PauseAndAbortActOnReleaseOnly)
{
    ShowPanel(Page::Progress, kNavFullBackup, kNavFullBackup, true);
    PumpFor(50);
    const HWND page = g_Pages.progress;
    const HWND abort = Child(page, IDC_PROGRESS_ABORT);
    EXPECT_FALSE(Shown(abort));
    for (int i = 0; i < 5; ++i)
        SendMessageW(page, WM_COMMAND, Click(IDC_PROGRESS_PAUSE, CN_ACTIVATE), 0);
    EXPECT_EQ(g_Paused.load(), 0);
    SendMessageW(page, WM_COMMAND, Click(IDC_PROGRESS_PAUSE), 0);
    EXPECT_EQ(g_Paused.load(), 1);
    EXPECT_EQ(ButtonStateOf(Child(page, IDC_PROGRESS_PAUSE)).caption, L"Continue");
    EXPECT_TRUE(Shown(abort));
    SendMessageW(page, WM_COMMAND, Click(IDC_PROGRESS_ABORT, CN_ACTIVATE), 0);
    EXPECT_EQ(g_AbortRequested.load(), 0);
    SendMessageW(page, WM_COMMAND, Click(IDC_PROGRESS_PAUSE), 0);
    EXPECT_EQ(g_Paused.load(), 0);
    EXPECT_EQ(ButtonStateOf(Child(page, IDC_PROGRESS_PAUSE)).caption, L"Pause");
    EXPECT_FALSE(Shown(abort));
    SendMessageW(page, WM_COMMAND, Click(IDC_PROGRESS_PAUSE), 0);
    SendMessageW(page, WM_COMMAND, Click(IDC_PROGRESS_ABORT), 0);
    EXPECT_EQ(g_AbortRequested.load(), 1);
    EXPECT_TRUE(SaveScreenshot(L"progress-paused.png"));
}

// A refresh of a destination past every list shows nothing of it; a mode message starts again
// from the scan's slot.
TEST_F(PagesWindowTest, RefreshChecksTheDestinationAndModeResetsTheSlot)
{
    ShowPanel(Page::Progress, kNavFullBackup, kNavFullBackup, true);
    const HWND page = g_Pages.progress;
    job_->backupRunning = 1;
    job_->statistics.MakeDestinationEntries(1);
    GetLocalTime(&job_->statistics.dataStart[0]);
    g_User.repositories = {"R:\\"};
    g_Environment.currentDestination = 4;
    PostMessageW(page, WM_PROGRESS_LINE, 0, 4);
    PumpFor(50);
    EXPECT_EQ(g_LastProgressSlot.load(), 4);
    SendMessageW(page, WM_TIMER, IDT_PROGRESS_REFRESH, 0);
    EXPECT_EQ(WindowTextOf(Child(page, IDC_BAR_STAGE4)), L"    Upload Data");
    g_Environment.currentDestination = 0;
    SendMessageW(page, WM_TIMER, IDT_PROGRESS_REFRESH, 0);
    EXPECT_EQ(WindowTextOf(Child(page, IDC_BAR_STAGE4)).rfind(L"    Upload Data to R:\\  (Elapsed Time 00:00:", 0), 0u)
        << "the refresh of the current destination";

    SendMessageW(page, WM_PROGRESS_MODE, 0, 2);
    EXPECT_EQ(g_LastProgressSlot.load(), 0);
    EXPECT_FALSE(Shown(Child(page, IDC_BAR_SCAN)));
    EXPECT_TRUE(Shown(Child(page, IDC_BAR_STAGE3)));
    EXPECT_EQ(WindowTextOf(Child(page, IDC_BAR_STAGE3)), L"    Restore Data");
    EXPECT_EQ(LabelStateOf(Child(page, IDC_PROGRESS_TITLE)).text, L"Performing Restore");
    PumpFor(50);
}

// A job's line to the Progress page as the shell's port posts it: the page owns the heap text.
void PostProgressLineTo(HWND page, const wchar_t* text, int32_t slot)
{
    const size_t length = wcslen(text);
    auto* copy = new wchar_t[length + 1];
    wmemcpy(copy, text, length + 1);
    if (!PostMessageW(page, WM_PROGRESS_LINE, reinterpret_cast<WPARAM>(copy), slot))
        delete[] copy;
}

// A stage that ends between two refreshes shows its final figures once the job's next stage
// speaks, not the last frame of a second before: the scan, the analysis, the data restored and the
// data uploaded, each followed by the stage a backup or a restore goes on to.
TEST_F(PagesWindowTest, AStageThatEndsShowsItsFinalFigures)
{
    ShowPanel(Page::Progress, kNavFullBackup, kNavFullBackup, true);
    const HWND page = g_Pages.progress;
    const HWND detail = Child(page, IDC_PROGRESS_DETAIL);
    g_User.repositories = {"R:\\"};
    g_Environment.currentDestination = 0;
    constexpr uint64_t kMb = 1048576;
    XRunStats& statistics = job_->statistics;
    struct Stage {
        const char* name;
        bool backup;
        int32_t slot;
        int32_t nextSlot;
        // The job's figures part way and at the stage's end.
        std::function<void(bool ended)> figures;
        std::wstring partWay;
        std::wstring final;
    };
    const auto now = [] {
        SYSTEMTIME time = {};
        GetLocalTime(&time);
        return time;
    };
    const Stage stages[] = {
        {"scan, then the analysis", true, 0, 1,
         [&](bool ended) {
             g_ScanDirsListed = ended ? 40 : 4;
             g_ScanFilesListed = ended ? 400 : 10;
             statistics.scannedBytes = (ended ? 300 : 20) * kMb;
             if (ended)
                 statistics.scanEnd = now();
         },
         L"Scan Processed 20 MB of", L"Scan Processed 300 MB of"},
        {"analysis, then saving the inventory", true, 1, 2,
         [&](bool ended) {
             statistics.analyzeDone = (ended ? 300 : 140) * kMb;
             g_AnalyzeItemsDone = ended ? 404 : 3;
             if (ended)
                 statistics.analyzeEnd = now();
         },
         L"Analyze Processed 140 MB of 300 MB\r\nProcessed 3 Objects of 404 Total Objects",
         L"Analyze Processed 300 MB of 300 MB\r\nProcessed 404 Objects of 404 Total Objects"},
        {"analysis, then the data restored", false, 1, 3,
         [&](bool ended) {
             statistics.analyzeDone = (ended ? 300 : 140) * kMb;
             g_AnalyzeItemsDone = ended ? 404 : 3;
             if (ended)
                 statistics.analyzeEnd = now();
         },
         L"Processed 3 Objects of 404 Total Objects", L"Processed 404 Objects of 404 Total Objects"},
        {"data restored, then the finalizing", false, 3, 4,
         [&](bool ended) {
             statistics.dataObjectsDone[0] = ended ? 50 : 20;
             statistics.dataBytesDone[0] = (ended ? 8 : 5) * kMb;
         },
         L"Restore Data Processed 5 MB of 8 MB\nProcessed 20 Objects of 50 Total Objects",
         L"Restore Data Processed 8 MB of 8 MB\nProcessed 50 Objects of 50 Total Objects"},
        {"data uploaded, then the validation", true, 4, 5,
         [&](bool ended) {
             statistics.dataObjectsDone[0] = ended ? 430 : 39;
             statistics.dataBytesDone[0] = (ended ? 790 : 430) * kMb;
         },
         L"Upload Data Processed 430 MB of 790 MB\nProcessed 39 Objects of 430 Total Objects",
         L"Upload Data Processed 790 MB of 790 MB\nProcessed 430 Objects of 430 Total Objects"},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        SendMessageW(page, WM_PROGRESS_MODE, 0, stage.backup ? 0 : 1);
        statistics.Reset();
        statistics.MakeDestinationEntries(1);
        job_->backupRunning = stage.backup ? 1 : 0;
        statistics.scanStart = statistics.analyzeStart = statistics.dataStart[0] = now();
        statistics.estimatedBytes = statistics.analyzeTotal = 300 * kMb;
        g_FilesToAnalyze = 404;
        statistics.dataObjectsTotal[0] = stage.slot == 4 ? 430 : 50;
        statistics.dataBytesTotal[0] = (stage.slot == 4 ? 790 : 8) * kMb;
        stage.figures(false);
        PostProgressLineTo(page, L"part way", stage.slot);
        PumpFor(50);
        SendMessageW(page, WM_TIMER, IDT_PROGRESS_REFRESH, 0);
        EXPECT_NE(LabelStateOf(detail).text.find(stage.partWay), std::wstring::npos) << ToNarrow(LabelStateOf(detail).text);
        // The stage ends within the second and the job goes on to its next stage at once.
        stage.figures(true);
        PostProgressLineTo(page, L"next stage", stage.nextSlot);
        PumpFor(50);
        EXPECT_NE(LabelStateOf(detail).text.find(stage.final), std::wstring::npos) << ToNarrow(LabelStateOf(detail).text);
        EXPECT_EQ(LabelStateOf(Child(page, IDC_PROGRESS_STATUS)).text, L"next stage");
    }
    g_ScanDirsListed = 0;
    g_ScanFilesListed = 0;
    g_AnalyzeItemsDone = 0;
    g_FilesToAnalyze = 0;
    EXPECT_TRUE(SaveScreenshot(L"progress-stage-ended.png"));
}

// The options of the tests that start the program as a user would: the schedule, start with
// Windows, updates and the desktop shortcut off; automatic login as given.
bool SaveQuietOptions(uint8_t autoLogin)
{
    g_Options.autoLogin = autoLogin;
    g_Options.autoLoginShown = autoLogin;
    g_Options.dailyBackup = 0;
    g_Options.autoUpdate = 0;
    g_Options.startWithWindows = 0;
    g_Options.desktopShortcut = 0;
    return g_Options.save() != 0;
}

// For the tests that start the program as a user would: in the working folder, "User.cfg" naming
// the local repository R:\ with no saved login and the quiet options with automatic login off. The
// repository itself is not made: a first login asks to create it and the user.
ORVEL_TEST_CHILD(WriteLoginFixture)
{
    if (!SaveQuietOptions(0))
        return 1;
    g_User.name.clear();
    g_User.password.clear();
    g_User.repositoryText = "R:\\";
    g_User.repositories = {"R:\\"};
    g_User.repositoryKeys = {""};
    return g_User.ClearSavedLogin() ? 0 : 1;
}

// The local repository on R:\ with the user TESTER in it, as a first login makes them.
ORVEL_TEST_CHILD(WriteRepositoryUser)
{
    const std::wstring root = L"R:\\VUVOZAVI";
    for (const std::wstring& folder : {root, root + L"\\USER", root + L"\\USER\\TESTER", root + L"\\DATA"})
        CreateDirectoryW(folder.c_str(), nullptr);
    XUser stored;
    stored.name = "TESTER";
    stored.password = "Pa ss#1";
    return stored.saveRep(root + L"\\USER\\TESTER\\TESTER.usr") ? 0 : 1;
}

// "User.cfg" naming `repository` with the saved login TESTER, and the quiet options with automatic
// login on and the drive D:\ to back up.
bool SaveBackupFixture(const std::string& repository)
{
    g_Options.backupDrives = {L"D:\\"};
    if (!SaveQuietOptions(1))
        return false;
    g_User.name = "TESTER";
    g_User.password = "Pa ss#1";
    g_User.repositoryText = repository;
    g_User.repositories = {g_User.repositoryText};
    g_User.repositoryKeys = {""};
    return g_User.save() != 0;
}

// For the backup cases: the repository test server (ORVEL_REPO_SERVER).
ORVEL_TEST_CHILD(WriteServerBackupFixture)
{
    wchar_t address[64] = {};
    if (GetEnvironmentVariableW(L"ORVEL_REPO_SERVER", address, 64) == 0)
        return 1;
    return SaveBackupFixture(ToNarrow(address)) ? 0 : 1;
}

// For measuring the Progress page during a long backup: the local repository R:\ (WriteRepositoryUser
// makes the user there).
ORVEL_TEST_CHILD(WriteLocalBackupFixture)
{
    return SaveBackupFixture("R:\\") ? 0 : 1;
}

// The drive D:, the tree the backup cases read: Wine's running mount manager is told to show the
// Unix folder ORVEL_SOURCE_FOLDER as a fixed drive, so that the program finds it among its volumes.
ORVEL_TEST_CHILD(DefineSourceDrive)
{
    char folder[1024] = {};
    const DWORD length = GetEnvironmentVariableA("ORVEL_SOURCE_FOLDER", folder, sizeof(folder));
    if (length == 0 || length >= sizeof(folder)) {
        std::fprintf(stderr, "DefineSourceDrive: ORVEL_SOURCE_FOLDER is %s\n", length == 0 ? "not set" : "too long");
        return 1;
    }
    DiskManifest manifest;
    ManifestVolume volume;
    volume.letter = L'D';
    volume.folder = folder;
    manifest.volumes.push_back(volume);
    std::wstring error;
    if (DefineManifestDrives(manifest, error))
        return 0;
    std::fprintf(stderr, "DefineSourceDrive: D: as %s: %s\n", folder, ToNarrow(error).c_str());
    return 1;
}

// The drive D: goes again (other tests take the letter for a drive that does not exist): a
// definition without a folder removes it from the mount manager.
ORVEL_TEST_CHILD(RemoveSourceDrive)
{
    struct WineUnixDrive {
        ULONG size;
        ULONG type;
        ULONG fsType;
        DWORD serial;
        ULONGLONG unixDevice;
        WCHAR letter;
        USHORT mountPointOffset;
        USHORT deviceOffset;
        USHORT labelOffset;
    };
    constexpr DWORD kWineDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
    const HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE)
        return 1;
    WineUnixDrive drive = {};
    drive.size = sizeof(drive);
    drive.type = DRIVE_NO_ROOT_DIR;
    drive.letter = L'd';
    DWORD returned = 0;
    const BOOL removed =
        DeviceIoControl(manager, kWineDefineUnixDrive, &drive, sizeof(drive), nullptr, 0, &returned, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(manager);
    if (removed)
        return 0;
    // A refusal still leaves the letter free when no drive D: is shown any more.
    const bool shown = (GetLogicalDrives() & (1u << (L'D' - L'A'))) != 0;
    fprintf(stderr, "RemoveSourceDrive: the mount manager refused (%lu); D: %s\n", static_cast<unsigned long>(error),
            shown ? "is still shown" : "is not shown");
    return shown ? 1 : 0;
}

// Writes the user record of the working folder's "User.cfg" to "user-record.txt": the name, the
// password and the repository text, one a line.
ORVEL_TEST_CHILD(ReadUserRecord)
{
    XUser record;
    if (!record.load())
        return 1;
    return WriteFileBytes(L"user-record.txt", record.name + "\n" + record.password + "\n" + record.repositoryText + "\n")
               ? 0
               : 1;
}

// Options with automatic login off again (a run that ticked the box saved it on).
ORVEL_TEST_CHILD(TurnAutomaticLoginOff)
{
    if (!g_Options.load())
        return 1;
    g_Options.autoLogin = 0;
    g_Options.autoLoginShown = 0;
    return g_Options.save() ? 0 : 1;
}

} // namespace
