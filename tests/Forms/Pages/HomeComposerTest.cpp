/*
 * Checks the texts, colours and icon numbers that the Home page shows, without creating a window.
 * Each test fills a HomeInputs, passes it to ComposeHome and compares fields of the returned
 * HomeView. The current time is itself an input, so the age of a backup follows from its file name
 * and a fixed date, not from the clock. The last test covers the separate rule for when navigation
 * may be unlocked.
 */
#include <gtest/gtest.h>

#include "Forms/Pages/HomeComposer.h"
#include "Forms/Shell/ResourceIds.h"

#include <string>
#include <vector>

namespace {

SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    // Weekday and milliseconds stay zero, so a time built here is exact to the second.
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

// Gives a valid starting point that a test changes in one or two fields. The login flag isn't set
// here: the tests relying on these defaults expect the texts of a logged-in user, so they depend
// on the default in HomeInputs.
HomeInputs Inputs(const std::string& name, const std::string& user = "ANNA")
{
    HomeInputs inputs;
    inputs.inventoryName = name;
    inputs.user = user;
    inputs.dailyBackup = true;
    inputs.scheduleHour = 0;
    inputs.scheduleMinute = 0;
    inputs.drives = {L"C:\\"};
    inputs.now = At(2026, 12, 10, 12, 0, 0);
    return inputs;
}

// Follows the schedule line in the summary only while there is no backup; once one exists the
// summary is the schedule line alone.
const std::wstring kHint =
    L"\n\nYou can exclude files and directories from your backups\n by right clicking in restore explorer.";

TEST(HomeComposer, NoBackupIsYellowWithTheHintAndStillSetsEveryLine)
{
    const HomeView view = ComposeHome(Inputs(""));
    ASSERT_TRUE(view.composed);
    EXPECT_EQ(view.lastBackup, L"You have not completed a backup yet.\n\n");
    // Colours are 0xAARRGGBB with full alpha: equal red and green make yellow, and the hover
    // colour is the brighter form of it.
    EXPECT_EQ(view.orbColour, 0xFFF0F000u);
    EXPECT_EQ(view.orbHover, 0xFFFFFF00u);
    EXPECT_EQ(view.orbCaption, L"!");
    EXPECT_EQ(view.trayIcon, 138);
    EXPECT_EQ(view.drivesLine, L"  Drive (C:\\) (Click Here To Change)");
    EXPECT_EQ(view.scheduleLine, L"  12:00 AM Local Time (Click Here To Change)");
    EXPECT_EQ(view.summary, view.scheduleLine + kHint);
}

// Without a login no account's history is known: whatever the history folder holds, the page says
// that no one is logged in, on the last-backup line and the account line, and still sets the rest.
TEST(HomeComposer, WithoutALoginItSaysNoOneIsLoggedIn)
{
    // The first row is the important one: a matching backup file exists, yet without a login it
    // must not be reported. The last row has the same file and user with a login and does report
    // it.
    const struct {
        const char* what;
        std::string name;
        std::string user;
        bool loggedIn;
        const wchar_t* line;
        const wchar_t* account;
    } cases[] = {
        {"no login, a backup in the folder", "ANNA-2026-12-09-12-01-00.(C).abcV.zip", "ANNA", false,
         L"No one is logged in.\nYour backups show here after a login.\n\n", L"Account: not logged in"},
        {"no login, no user name", "", "", false, L"No one is logged in.\nYour backups show here after a login.\n\n",
         L"Account: not logged in"},
        {"logged in, no backup", "", "ANNA", true, L"You have not completed a backup yet.\n\n", L"Account: ANNA"},
        {"logged in, a backup", "ANNA-2026-12-09-12-01-00.(C).abcV.zip", "ANNA", true,
         L"Your Last Successful Backup of (C:)\nCompleted within the last 24 hours.\n\n", L"Account: ANNA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HomeInputs inputs = Inputs(c.name, c.user);
        inputs.loggedIn = c.loggedIn;
        const HomeView view = ComposeHome(inputs);
        ASSERT_TRUE(view.composed);
        EXPECT_EQ(view.lastBackup, c.line);
        EXPECT_EQ(ComposeAccountLine(c.loggedIn, c.user), c.account);
        EXPECT_EQ(view.drivesLine, L"  Drive (C:\\) (Click Here To Change)");
        EXPECT_EQ(view.scheduleLine, L"  12:00 AM Local Time (Click Here To Change)");
    }
}

// A backup's file name and what its age must lead to: last-backup line, orb colour and caption,
// and tray icon.
struct AgeCase {
    const char* what;
    std::string name;
    const wchar_t* line;
    uint32_t colour;
    const wchar_t* caption;
    int icon;
};

TEST(HomeComposer, AgeChoosesTextOrbAndIcon)
{
    // Now is 2026-12-10 12:00:00 local time.
    const std::vector<AgeCase> cases = {
        {"23 h 59 min", "ANNA-2026-12-09-12-01-00.(C).abcV.zip",
         L"Your Last Successful Backup of (C:)\nCompleted within the last 24 hours.\n\n", 0xFF00F000, L"!", IDI_ORVEL_PROGRAM},
        {"exactly 24 h", "ANNA-2026-12-09-12-00-00.(C).abcV.zip",
         L"Your Last Successful Backup of (C:)\nCompleted over 24 hours ago.\n\n", 0xFFF0F000, L"!", 138},
        {"exactly 7 days", "ANNA-2026-12-03-12-00-00.(C,D).abcV.zip",
         L"Your Last Successful Backup of (C:, D:)\nCompleted over a week ago.\n\n", 0xFFF00000, L"X", 140},
        {"8 days", "ANNA-2026-12-02-12-00-00.(C,D,E).abcV.zip",
         L"Your Last Successful Backup of (C:, D:, E:)\nCompleted over a week ago.\n\n", 0xFFF00000, L"X", 140},
    };
    for (const AgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const HomeView view = ComposeHome(Inputs(c.name));
        ASSERT_TRUE(view.composed);
        EXPECT_EQ(view.lastBackup, c.line);
        EXPECT_EQ(view.orbColour, c.colour);
        EXPECT_EQ(view.orbCaption, c.caption);
        EXPECT_EQ(view.trayIcon, c.icon);
        EXPECT_EQ(view.summary, view.scheduleLine); // no hint once a backup exists
    }
}

TEST(HomeComposer, UserNameWithDashReadsTheFieldsAfterIt)
{
    // Counting dashes from the start would take "B" for the year. The fields can only be found by
    // removing the known user name first, which leaves 2026-12-10-11-00-00, one hour before the
    // fixed time.
    const HomeView view = ComposeHome(Inputs("A-B-2026-12-10-11-00-00.(C).abcV.zip", "A-B"));
    ASSERT_TRUE(view.composed) << view.failure;
    EXPECT_EQ(view.lastBackup, L"Your Last Successful Backup of (C:)\nCompleted within the last 24 hours.\n\n");
    EXPECT_EQ(view.trayIcon, IDI_ORVEL_PROGRAM);
}

TEST(HomeComposer, NameWithoutADateComposesNothingAndSaysWhy)
{
    // Each name breaks one part of the pattern while the rest stays valid, so a failure points at
    // the check concerned. The caller gets a reason and tray icon 0 instead of a half-filled view.
    const std::vector<std::string> names = {
        "ANNA-2026-13-10-11-00-00.(C).abcV.zip", // month 13
        "ANNA-2026-02-30-11-00-00.(C).abcV.zip", // no such day
        "ANNA-2026-12-10-11-00.(C).abcV.zip",    // five fields
        "ANNA-2026-12-10-11-00-00abcV.zip",      // no drives part
        "OTTO-2026-12-10-11-00-00.(C).abcV.zip", // another user's
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const HomeView view = ComposeHome(Inputs(name));
        EXPECT_FALSE(view.composed);
        EXPECT_FALSE(view.failure.empty());
        EXPECT_EQ(view.trayIcon, 0);
    }
}

TEST(HomeComposer, ScheduleLine)
{
    struct Case {
        bool on;
        int hour, minute;
        const wchar_t* heading;
        const wchar_t* line;
    };
    // Covers the turns of the 12-hour clock: hour 0 is shown as 12 AM, 12 as 12 PM and 23 as 11
    // PM, with minutes padded to two digits (0:05 gives 12:05). When the daily backup is off, the
    // hour is ignored and the line invites to schedule one.
    const std::vector<Case> cases = {
        {true, 0, 5, L"Orvel Backup is currently scheduled to backup daily at:",
         L"  12:05 AM Local Time (Click Here To Change)"},
        {true, 12, 30, L"Orvel Backup is currently scheduled to backup daily at:",
         L"  12:30 PM Local Time (Click Here To Change)"},
        {true, 23, 0, L"Orvel Backup is currently scheduled to backup daily at:",
         L"  11:00 PM Local Time (Click Here To Change)"},
        {false, 23, 0, L"Orvel Backup is NOT scheduled to backup your computer.\n",
         L"  (Click Here to Schedule Automatic Backups)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.on << " " << c.hour << ":" << c.minute);
        HomeInputs inputs = Inputs("ANNA-2026-12-10-11-00-00.(C).abcV.zip");
        inputs.dailyBackup = c.on;
        inputs.scheduleHour = c.hour;
        inputs.scheduleMinute = c.minute;
        const HomeView view = ComposeHome(inputs);
        ASSERT_TRUE(view.composed);
        EXPECT_EQ(view.scheduleHeading, c.heading);
        EXPECT_EQ(view.scheduleLine, c.line);
        EXPECT_EQ(view.summary, c.line);
    }
}

TEST(HomeComposer, DrivesLine)
{
    // Only exactly one drive gets the singular "Drive"; an empty list takes the plural with empty
    // brackets.
    const std::vector<std::pair<std::vector<std::wstring>, std::wstring>> cases = {
        {{L"C:\\"}, L"  Drive (C:\\) (Click Here To Change)"},
        {{}, L"  Drives () (Click Here To Change)"},
        {{L"C:\\", L"D:\\", L"E:\\"}, L"  Drives (C:\\, D:\\, E:\\) (Click Here To Change)"},
    };
    for (const auto& c : cases) {
        HomeInputs inputs = Inputs("");
        inputs.drives = c.first;
        EXPECT_EQ(ComposeHome(inputs).drivesLine, c.second);
    }
}

TEST(HomeComposer, RecoveryEnvironmentShowsTheFixedExplanation)
{
    // The empty backup name would normally give the yellow "not completed" view. The recovery flag
    // takes precedence: the orb is green and the fixed text appears.
    HomeInputs inputs = Inputs("");
    inputs.recoveryEnvironment = true;
    const HomeView view = ComposeHome(inputs);
    ASSERT_TRUE(view.composed);
    EXPECT_TRUE(view.recoveryEnvironment);
    EXPECT_EQ(view.lastBackup, L"\nOrvel Recovery Environment.\n\n");
    EXPECT_EQ(view.recoveryText, L"The Orvel Backup Recovery Environment uses the Microsoft \nWindows Preinstallation "
                                 L"environment.\n\nPlease Note: Drive Mappings can be different.\nYour C: drive may be "
                                 L"mapped to D: or another drive letter.");
    EXPECT_EQ(view.orbColour, 0xFF00F000u);
    EXPECT_EQ(view.orbCaption, L"!");
    // Here 0 goes with a composed view, so a zero icon alone doesn't mean that composing failed;
    // composed has to be asked.
    EXPECT_EQ(view.trayIcon, 0);
}

} // namespace

namespace {

TEST(HomeComposer, NavigationStaysLockedWhileAJobIsLaunchedOrRuns)
{
    struct Case {
        const char* what;
        bool launched, backup, restore;
        int page;
        bool enable;
    };
    // One blocking reason is enough. A launched job locks navigation before its backup flag is
    // set, a running restore locks it even without the launch flag, and pages 108 and 114 lock it
    // with no job at all. No current page, -1, does not lock it.
    const std::vector<Case> cases = {
        {"idle on Home", false, false, false, 107, true},
        {"idle, no page current", false, false, false, -1, true},
        {"launched, waiting for its login", true, false, false, 107, false},
        {"backup running", true, true, false, 107, false},
        {"restore running", false, false, true, 107, false},
        {"on the Progress page", false, false, false, 108, false},
        {"on the Restore Explorer", false, false, false, 114, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HomeMayEnableNavigation(c.launched, c.backup, c.restore, c.page), c.enable);
    }
}

} // namespace
