#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelOrb.h"
#include "Forms/Dialogs/RefreshHome.h"
#include "Forms/Pages/HomePage.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellState.h"
#include "Base/PagePort.h"
#include "Base/ShellPort.h"
#include "Util/Jobs/JobLaunch.h"
#include "Class/JobState.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/RecordingPages.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::wstring kOverADay = L"Your Last Successful Backup of (C:)\nCompleted over 24 hours ago.\n\n";

// "TESTER-YYYY-MM-DD-hh-mm-ss.(C).<digest>.OBFV.zip" of a backup `days` days before now, in local time.
std::wstring BackupName(int days)
{
    FILETIME now = {};
    SYSTEMTIME local = {};
    GetLocalTime(&local);
    SystemTimeToFileTime(&local, &now);
    ULARGE_INTEGER value = {};
    value.LowPart = now.dwLowDateTime;
    value.HighPart = now.dwHighDateTime;
    value.QuadPart -= static_cast<ULONGLONG>(days) * 864000000000ULL;
    now.dwLowDateTime = value.LowPart;
    now.dwHighDateTime = value.HighPart;
    SYSTEMTIME then = {};
    FileTimeToSystemTime(&now, &then);
    wchar_t name[128];
    swprintf(name, 128, L"TESTER-%04u-%02u-%02u-%02u-%02u-%02u.(C).00112233445566778899AABBCCDDEEFF.OBFV.zip",
             then.wYear, then.wMonth, then.wDay, then.wHour, then.wMinute, then.wSecond);
    return name;
}

// The real Home page under a test window that plays the main window, with its Full Backup and
// Restore Explorer buttons, and a history folder of the test's own.
class HomePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterControlClasses();
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : test)
            if (c == '/')
                c = '-';
        savedUser_ = g_User;
        savedDaily_ = g_Options.dailyBackup;
        savedSchedule_ = g_Options.scheduleTime;
        savedDrives_ = g_Options.backupDrives;
        g_User.name = "TESTER";
        g_User.loggedIn = 1;
        g_User.repositoryText = "R:\\";
        g_User.repositories = {"R:\\"};
        g_User.choosingDestinations = 0;
        g_Options.dailyBackup = 1;
        g_Options.scheduleTime.wHour = 23;
        g_Options.scheduleTime.wMinute = 0;
        g_Options.backupDrives = {L"C:\\"};
        history_ = MakeScratchDir(L"history-" + std::wstring(test.begin(), test.end())) + L"\\";
        g_Environment.historyFolders = {history_};
        g_Environment.currentDestination = 0;
        g_Environment.peMode = 0;
        ResetPageSwitchStandIns();
        g_MainWindow = parent_.window;
        for (const int id : {kNavFullBackup, kNavRestoreExplorer}) {
            buttons_[id] = CreateOrvelButton(parent_.window, id, RECT{id == kNavFullBackup ? 5 : 105, 5, 90, 30}, L"nav",
                                             0xFF2060A0, 0, canvas_.Context());
            SetButtonDisabled(buttons_[id], 1);
        }
        ReplaceInventory(std::make_shared<XInventory>());
        page_ = CreateHomeWindow(parent_.window);
        ASSERT_NE(page_, nullptr);
    }

    void TearDown() override
    {
        DestroyWindow(page_);
        for (const auto& entry : buttons_)
            DestroyWindow(entry.second);
        g_Pages = ShellPages();
        g_MainWindow = nullptr;
        g_User = savedUser_;
        g_Options.dailyBackup = savedDaily_;
        g_Options.scheduleTime = savedSchedule_;
        g_Options.backupDrives = savedDrives_;
        ResetPageSwitchStandIns();
        Pump();
    }

    void Backup(int days) { ASSERT_TRUE(WriteFileBytes(history_ + BackupName(days), "")); }
    void Show()
    {
        ShowWindow(page_, SW_SHOW);
        Pump();
    }
    HWND Item(int id) const { return GetDlgItem(page_, id); }
    std::wstring Label(int id) const { return LabelStateOf(Item(id)).text; }
    bool Visible(int id) const { return IsWindowVisible(Item(id)) != FALSE; }

    TestParent parent_{RECT{60, 60, 720, 700}};
    PixelCanvas canvas_{800, 700};
    SharedContextScope shared_{canvas_.Context()};
    HWND page_ = nullptr;
    std::map<int, HWND> buttons_;
    std::wstring history_;
    XUser savedUser_;
    uint8_t savedDaily_ = 0;
    SYSTEMTIME savedSchedule_ = {};
    std::vector<std::wstring> savedDrives_;
};

TEST_F(HomePageTest, ShowsTheNewestBackupsAgeTheLinesAndTheAccount)
{
    Backup(3);
    Show();
    EXPECT_EQ(Label(IDC_HOME_LASTBACKUP), kOverADay);
    const OrbState orb = OrbStateOf(Item(IDC_HOME_STATUS));
    EXPECT_EQ(orb.caption, L"!");
    EXPECT_EQ(orb.colour, 0xFFF0F000u);
    EXPECT_EQ(ButtonStateOf(Item(IDC_HOME_DRIVES)).caption, L"  Drive (C:\\) (Click Here To Change)");
    EXPECT_EQ(ButtonStateOf(Item(IDC_HOME_DEST)).caption, L"  Local (R:\\) (Click Here To Change)");
    EXPECT_EQ(ButtonStateOf(Item(IDC_HOME_SCHEDULE)).caption, L"  11:00 PM Local Time (Click Here To Change)");
    EXPECT_EQ(Label(IDC_HOME_SCHEDULE_TEXT), L"Orvel Backup is currently scheduled to backup daily at:");
    EXPECT_EQ(Label(IDC_HOME_ACCOUNT), L"Account: TESTER");
    EXPECT_TRUE(Visible(IDC_HOME_LASTBACKUP));
    EXPECT_FALSE(Visible(IDC_HOME_SUMMARY));
}

// The status orb flips to the simple view, which a refresh leaves alone, and back.
TEST_F(HomePageTest, TheStatusOrbFlipsTheViews)
{
    Backup(3);
    Show();
    SendMessageW(page_, WM_COMMAND, MAKEWPARAM(IDC_HOME_STATUS, CN_ACTIVATE), 0);
    EXPECT_FALSE(HomeShowsDetail());
    EXPECT_FALSE(Visible(IDC_HOME_LASTBACKUP));
    EXPECT_FALSE(Visible(IDC_HOME_SCHEDULE));
    EXPECT_TRUE(Visible(IDC_HOME_SUMMARY));
    EXPECT_EQ(Label(IDC_HOME_SUMMARY), L"  11:00 PM Local Time (Click Here To Change)");
    Backup(0);
    RefreshHomeIfAllowed();
    EXPECT_EQ(Label(IDC_HOME_LASTBACKUP), kOverADay) << "the simple view was refreshed";
    SendMessageW(page_, WM_COMMAND, MAKEWPARAM(IDC_HOME_STATUS, CN_ACTIVATE), 0);
    EXPECT_TRUE(HomeShowsDetail());
    EXPECT_TRUE(Visible(IDC_HOME_LASTBACKUP));
    EXPECT_FALSE(Visible(IDC_HOME_SUMMARY));
}

TEST_F(HomePageTest, NoRefreshWhileTheDestinationsAreChosen)
{
    Backup(3);
    Show();
    Backup(0);
    g_User.choosingDestinations = 1;
    RefreshHomeIfAllowed();
    EXPECT_EQ(Label(IDC_HOME_LASTBACKUP), kOverADay);
    g_User.choosingDestinations = 0;
    RefreshHomeIfAllowed();
    EXPECT_EQ(Label(IDC_HOME_LASTBACKUP),
              L"Your Last Successful Backup of (C:)\nCompleted within the last 24 hours.\n\n");
}

// A newest name whose date does not convert ends the refresh: what was shown stays.
TEST_F(HomePageTest, ANameWithABadDateChangesNothing)
{
    Backup(3);
    Show();
    ASSERT_TRUE(WriteFileBytes(history_ + L"TESTER-9999-99-99-99-99-99.(C).00112233445566778899AABBCCDDEEFF.OBFV.zip", ""));
    g_Options.scheduleTime.wHour = 0;
    RefreshHomeIfAllowed();
    EXPECT_EQ(Label(IDC_HOME_LASTBACKUP), kOverADay);
    EXPECT_EQ(ButtonStateOf(Item(IDC_HOME_SCHEDULE)).caption, L"  11:00 PM Local Time (Click Here To Change)");
}

// Keeps the status texts.
class StatusShell final : public ShellPort {
public:
    void ProgressLine(const wchar_t*, int64_t, bool) override {}
    void StatusText(const wchar_t* text) override { texts.push_back(text); }
    void ProgressExplanation(const wchar_t*) override {}
    void Bar(ProgressBar, BarCommand, uint64_t) override {}
    void BarCaption(ProgressBar, const wchar_t*) override {}
    int ApplyAutoStart(uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }
    std::vector<std::wstring> texts;
};

// While a job is launched the destination line opens nothing: the logins it leads to would move
// the current destination under the job.
TEST_F(HomePageTest, TheDestinationLineWaitsForTheJob)
{
    Show();
    StatusShell shell;
    InstallShellPort(&shell);
    g_Environment.currentDestination = 0;
    ASSERT_TRUE(ClaimJobLaunch());
    SendMessageW(page_, WM_COMMAND, MAKEWPARAM(IDC_HOME_DEST, CN_CLICK), 0);
    ReleaseJobLaunch();
    InstallShellPort(nullptr);
    EXPECT_EQ(shell.texts, std::vector<std::wstring>{L"A backup or restore is already running."});
    EXPECT_EQ(g_User.repositoryText, "R:\\");
    EXPECT_EQ(g_User.choosingDestinations, 0);
}

struct NavigationCase {
    const char* name;
    bool launched;
    int32_t page;
    bool freed;
};

class HomeNavigationTest : public HomePageTest, public ::testing::WithParamInterface<NavigationCase> {};

// Full Backup and Restore Explorer come free only when no job is launched (one waiting for its
// login has no running flag yet) and neither the progress nor the explorer is current.
TEST_P(HomeNavigationTest, FreesFullBackupAndExplorerOnlyWhenNothingRuns)
{
    const NavigationCase& c = GetParam();
    Backup(3);
    ShowPanel(c.page == kNavHome ? Page::Home : Page::Progress, c.page, c.page, false);
    if (c.launched) {
        ASSERT_TRUE(ClaimJobLaunch());
    }
    Show();
    RefreshHomeIfAllowed();
    if (c.launched)
        ReleaseJobLaunch();
    for (const int id : {kNavFullBackup, kNavRestoreExplorer})
        EXPECT_EQ(!ButtonStateOf(buttons_[id]).disabled, c.freed) << id;
}

INSTANTIATE_TEST_SUITE_P(Cases, HomeNavigationTest,
                         ::testing::Values(NavigationCase{"Idle", false, kNavHome, true},
                                           NavigationCase{"Launched", true, kNavHome, false},
                                           NavigationCase{"OnProgress", false, kNavFullBackup, false}),
                         [](const ::testing::TestParamInfo<NavigationCase>& info) { return info.param.name; });

} // namespace

// The fixtures of the as-user tests (tests/Forms/home_as_user.py), written in the working folder by
// the engine itself.

namespace {

// Options as the as-user tests start with: no update, no start entries.
void QuietOptions()
{
    g_Options.autoUpdate = 0;
    g_Options.startWithWindows = 0;
    g_Options.desktopShortcut = 0;
}

// A local repository on `root` (a drive root) that knows the user TESTER.
bool RepositoryWithTester(const std::wstring& root)
{
    const std::wstring folder = root + L"VUVOZAVI";
    for (const std::wstring& each : {folder, folder + L"\\USER", folder + L"\\USER\\TESTER", folder + L"\\DATA"})
        CreateDirectoryW(each.c_str(), nullptr);
    XUser stored;
    stored.name = "TESTER";
    stored.password = "Pa ss#1";
    return stored.saveRep(folder + L"\\USER\\TESTER\\TESTER.usr") != 0;
}

} // namespace

// The main road's start: the source drive N:\ backed up, no schedule, no automatic login, and the
// local repository D:\ (empty: the first login creates it and the user) with nobody logged in.
ORVEL_TEST_CHILD(WriteMainRoadFixture)
{
    QuietOptions();
    g_Options.autoLogin = 0;
    g_Options.autoLoginShown = 0;
    g_Options.dailyBackup = 0;
    g_Options.backupDrives = {L"N:\\"};
    if (!g_Options.save())
        return 1;
    g_User.name.clear();
    g_User.password.clear();
    g_User.repositoryText = "D:\\";
    g_User.repositories = {"D:\\"};
    g_User.repositoryKeys = {""};
    g_User.ClearSavedLogin();
    return g_User.save() ? 0 : 1;
}

// Logged in automatically to the local repository on D:, the daily backup at 22:58, and in the
// history folder a backup named three days ago.
ORVEL_TEST_CHILD(WriteHomeFixture)
{
    QuietOptions();
    g_Options.autoLogin = 1;
    g_Options.autoLoginShown = 1;
    g_Options.dailyBackup = 1;
    g_Options.scheduleTime.wHour = 22;
    g_Options.scheduleTime.wMinute = 58;
    g_Options.backupDrives = {L"C:\\"};
    if (!g_Options.save() || !RepositoryWithTester(L"D:\\"))
        return 1;
    g_User.name = "TESTER";
    g_User.password = "Pa ss#1";
    g_User.repositoryText = "D:\\";
    g_User.repositories = {"D:\\"};
    g_User.repositoryKeys = {""};
    g_Environment.historyFolders = {L""};
    g_Environment.currentDestination = 0;
    g_User.UpdateEnv();
    if (!g_User.save() || g_Environment.historyFolders[0].empty())
        return 1;
    return WriteFileBytes(g_Environment.historyFolders[0] + BackupName(3), "") ? 0 : 1;
}

// Logged in automatically at start-up to the local repository on D:, which holds no repository yet
// (the login asks to create it and the user), the source drive N:\ backed up and no schedule.
ORVEL_TEST_CHILD(WriteAutoLoginFixture)
{
    QuietOptions();
    g_Options.autoLogin = 1;
    g_Options.autoLoginShown = 1;
    g_Options.dailyBackup = 0;
    g_Options.backupDrives = {L"N:\\"};
    if (!g_Options.save())
        return 1;
    g_User.name = "TESTER";
    g_User.password = "Pa ss#1";
    g_User.repositoryText = "D:\\";
    g_User.repositories = {"D:\\"};
    g_User.repositoryKeys = {""};
    return g_User.save() ? 0 : 1;
}
