/*
 * Drives the real Options page with button, check box and edit field messages, then compares what
 * the windows show with the global options, user and log state, the saved files and the recorded
 * shell calls. The fixture fills the global options before the harness builds the page, so the
 * panels start from known values. A test then picks a panel through its navigation button, works
 * its controls and reads the results back. Dialog answers and update steps are scripted
 * beforehand, since the handlers use them while the click is still being sent. The two child
 * entries at the end write and print an options file in the working folder, using exit codes for
 * success.
 */
#include <gtest/gtest.h>

#include "Class/ConfigArchive.h"
#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/ControlWindow.h"
#include "Controls/List/OrvelList.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/Tree/OrvelTree.h"
#include "Forms/Options/OptionsFrame.h"
#include "Forms/Options/UpdateNow.h"
#include "Class/XInventory.h"
#include "Util/Jobs/JobLaunch.h"
#include "Class/JobState.h"
#include "tests/support/RecordingDialogs.h"
#include "Forms/Shell/HelpTexts.h"
#include "Forms/Shell/MainWindow.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/RegisterMainClasses.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellResources.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellState.h"
#include "Base/ShellPort.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/OwnerPage.h"
#include "tests/support/TestFiles.h"
#include "tests/Forms/Options/OptionsPageHarness.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// The Options page with every box of the General, Schedule and Restore panels ticked and the
// schedule at 12:30:17.
class OptionsPageTest : public OptionsPageHarness {
protected:
    // SetUp calls this after entering the scratch folder and before CreateOptionsWindow. The
    // harness does not reset g_Options between tests, so a test that depends on a field not set
    // here has to set it itself.
    void PrepareOptions() override
    {
        g_Options.startWithWindows = 1;
        g_Options.autoUpdate = 1;
        g_Options.desktopShortcut = 1;
        g_Options.dailyBackup = 1;
        g_Options.safeRestore = 1;
        g_Options.replaceOpenFiles = 1;
        g_Options.trustTimeStamps = 1;
        g_Options.deleteSafeRestoreFiles = 1;
        // Comes back as the third value, tasks, in the calls that
        // StartBoxesApplyTheSettingsAndTellAFailure expects.
        g_Options.useScheduledTasks = 1;
        // Half past twelve tests the 12-hour text, where hour 12 has to read 12 PM, and is close
        // enough to 13:00 for the arrow test to cross the hour. The odd second shows whether a
        // change of the minute disturbs it.
        g_Options.scheduleTime.wHour = 12;
        g_Options.scheduleTime.wMinute = 30;
        g_Options.scheduleTime.wSecond = 17;
    }

    // Reads the label and not g_Options, so a comparison with it fails if the option changed but
    // the panel was not refreshed.
    std::wstring TimeText() { return LabelStateOf(Control(kPanelSchedule, 11304)).text; }
};

TEST_F(OptionsPageTest, NavigationShowsOnePanelWithItsHelp)
{
    // SetUp has shown the page but pressed no navigation button, so neither a panel nor a
    // highlight may be there yet.
    EXPECT_TRUE(ShownPanels().empty());
    EXPECT_TRUE(Highlighted().empty());
    EXPECT_EQ(LabelStateOf(GetDlgItem(Frame(), 11001)).text, L"Orvel Options");
    // Ties each navigation button to its panel and help text. Id 11006 has no row, yet Highlighted
    // scans from 11002 to 11010, so a highlight on it would fail the comparison as well.
    const struct {
        int id, panel, help;
    } cases[] = {
        {11002, kPanelGeneral, kHelpGeneral},         {11003, kPanelBackup, kHelpBackup},
        {11004, kPanelSchedule, kHelpSchedule},       {11005, kPanelRestore, kHelpRestore},
        {11007, kPanelExclusions, kHelpExclusions},   {11008, kPanelAdvanced, kHelpAdvanced},
        {11009, kPanelChangeLogin, kHelpChangeLogin}, {11010, kPanelChangePassword, kHelpChangePassword},
    };
    // The rounds build on each other: from the second on, the panel of the row before is still
    // open, so a list with exactly one entry also proves that the old panel was hidden and its
    // button released.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_NE(Panel(c.panel), nullptr);
        Navigate(c.id);
        EXPECT_EQ(ShownPanels(), std::vector<int>{c.panel});
        EXPECT_EQ(Highlighted(), std::vector<int>{c.id});
        EXPECT_EQ(CurrentHelpText(), PageHelpText(c.help));
        EXPECT_EQ(g_OptionsFrame.currentPanel, Panel(c.panel));
    }
    // A repeat tick of a held navigation button picks nothing.
    Navigate(11002, CN_ACTIVATE);
    // The last row left the Change Password panel open. Had the repeat code been taken for a
    // click, General and 11002 would stand here instead.
    EXPECT_EQ(ShownPanels(), std::vector<int>{kPanelChangePassword});
    EXPECT_EQ(Highlighted(), std::vector<int>{11010});
}

TEST_F(OptionsPageTest, ShowingThePageAgainEmptiesThePanelAreaAndReloadsTheCurrentPanel)
{
    Navigate(11004);
    ASSERT_EQ(ShownPanels(), std::vector<int>{kPanelSchedule});
    EXPECT_EQ(TimeText(), L"12:30 PM");
    ShowPanel(Page::Home, kNavHome, kNavHome, false);
    // Changed behind the panel (the Home page's schedule dialog does so).
    g_Options.scheduleTime.wHour = 23;
    // Both values change while the page is hidden, so the panel can learn of them only by loading
    // the options again.
    g_Options.scheduleTime.wMinute = 0;
    g_Options.dailyBackup = 0;
    ShowPanel(Page::Options, kNavOptions, kNavOptions, false);
    // The page comes back without an open panel, but it still remembers 11004 as the selected id.
    // A remembered id therefore does not mean that its panel is visible.
    EXPECT_TRUE(ShownPanels().empty());
    EXPECT_TRUE(Highlighted().empty());
    EXPECT_EQ(g_OptionsFrame.page.selectedNavigationId, 11004);
    // The label is already right before the Schedule button is pressed: showing the page reloads
    // the remembered panel while it is hidden. 23:00 reads as 11:00 PM.
    EXPECT_EQ(TimeText(), L"11:00 PM");
    EXPECT_FALSE(Checked(kPanelSchedule, 11302));
    Navigate(11004);
    EXPECT_EQ(ShownPanels(), std::vector<int>{kPanelSchedule});
    EXPECT_EQ(Highlighted(), std::vector<int>{11004});
}

TEST_F(OptionsPageTest, CheckBoxesSetTheirOptionBytes)
{
    // The member pointer names the byte that belongs to a box, so one loop can check that each box
    // changes its own option.
    const struct {
        int panel, id;
        uint8_t XOptions::*option;
    } cases[] = {
        {kPanelGeneral, 11106, &XOptions::autoUpdate},       {kPanelRestore, 11804, &XOptions::safeRestore},
        {kPanelRestore, 11805, &XOptions::replaceOpenFiles}, {kPanelRestore, 11806, &XOptions::trustTimeStamps},
        {kPanelRestore, 11808, &XOptions::deleteSafeRestoreFiles}, {kPanelSchedule, 11302, &XOptions::dailyBackup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // PrepareOptions ticked these boxes. The first click has to store 0 and the second 1,
        // which leaves the option as the round found it.
        EXPECT_TRUE(Checked(c.panel, c.id));
        Click(c.panel, c.id);
        EXPECT_EQ(g_Options.*c.option, 0);
        Click(c.panel, c.id);
        EXPECT_EQ(g_Options.*c.option, 1);
    }
    // These six boxes only change options. A recorded call here would mean that one of them had
    // also touched the start settings.
    EXPECT_TRUE(shell_.autoStarts.empty());
}

TEST_F(OptionsPageTest, StartBoxesApplyTheSettingsAndTellAFailure)
{
    // Fixes the second value, xp, of the expected calls at 0, whatever system the test runs on.
    g_Environment.xpMode = 0;
    Click(kPanelGeneral, 11104);
    EXPECT_EQ(g_Options.startWithWindows, 0);
    Click(kPanelGeneral, 11111);
    EXPECT_EQ(g_Options.desktopShortcut, 0);
    // The order is start, xp, tasks, shortcut. Each click sends the whole set: the first has start
    // off with the shortcut still on, and the second has both off because the first choice stays
    // in force.
    const std::vector<RecordingShell::AutoStart> expected = {{0, 0, 1, 1}, {0, 0, 1, 0}};
    EXPECT_EQ(shell_.autoStarts, expected);
    EXPECT_TRUE(shell_.statusTexts.empty());

    // From here the shell reports failure. The next click turns the start option from 0 back to 1,
    // so the kept choice can be told from the state before it.
    shell_.autoStartAnswer = 0;
    Click(kPanelGeneral, 11104);
    EXPECT_EQ(shell_.statusTexts, std::vector<std::wstring>{L"Start with Windows could not be set."});
    // The box and the option keep the user's choice; the next start applies it again.
    EXPECT_TRUE(Checked(kPanelGeneral, 11104));
    EXPECT_EQ(g_Options.startWithWindows, 1);
}

// Runs the button through each way an update can end, with callbacks in place of the check, the
// installation, the restart, the cleanup and the exit, so that nothing is really installed and the
// test process goes on.
TEST_F(OptionsPageTest, UpdateNowChecksAsksInstallsAndEndsOnlyWhenAllWorked)
{
    using Outcome = UpdateCheck::Outcome;
    const std::wstring question = L"AskOkCancel: An Update Exists\nWould you like to update Orvel Backup now?";
    const std::wstring refused = L"ShowChooseMessage: Orvel Backup can't be updated while a backup or restore "
                                 L"runs. Try again when it has finished.";
    // The ways a job can be in the way: the launch slot is taken, the inventory says a backup or
    // restore runs, or the slot is taken only after the first look, while the update is being
    // offered.
    enum class Job { None, Launched, BackupRunning, RestoreRunning, LaunchedAtTheQuestion };
    // The fields installed and restarts are what the callbacks answer; restarted and ended are
    // what the test expects. The refused rows offer a newer version and would install it
    // successfully, so their zero counts can come only from the refusal.
    const struct {
        const char* name;
        Job job;
        Outcome found;
        const wchar_t* reason;
        std::vector<bool> answers;
        bool installed;
        bool restarts;
        std::vector<std::wstring> dialogs;
        int checks, installs;
        bool restarted, ended;
    } cases[] = {
        {"none", Job::None, Outcome::None, L"", {}, false, true,
         {L"ShowChooseMessage: Orvel Backup is up to date."}, 1, 0, false, false},
        {"could not check", Job::None, Outcome::CouldNotCheck,
         L"Failed to connect to server. Check your internet connection.", {}, false, true,
         {L"ShowChooseMessage: Orvel Backup could not check for updates: Failed to connect to server. Check your "
          L"internet connection."},
         1, 0, false, false},
        {"found, cancel", Job::None, Outcome::Newer, L"", {false}, false, true, {question}, 1, 0, false, false},
        {"found, ok, installed", Job::None, Outcome::Newer, L"", {true}, true, true,
         {question, L"ShowChooseMessage: Orvel Backup has been updated.\n\nOrvel Backup will restart."}, 1, 1, true,
         true},
        {"found, ok, failed", Job::None, Outcome::Newer, L"", {true}, false, true,
         {question, L"ShowChooseMessage: Orvel Backup could not be updated."}, 1, 1, false, false},
        {"installed, restart fails", Job::None, Outcome::Newer, L"", {true}, true, false,
         {question, L"ShowChooseMessage: Orvel Backup has been updated.\n\nOrvel Backup will restart."}, 1, 1, true,
         false},
        // A job between its launch and its end: nothing is checked or installed under it.
        {"a job launched", Job::Launched, Outcome::Newer, L"", {true}, true, true, {refused}, 0, 0, false, false},
        {"a backup running", Job::BackupRunning, Outcome::Newer, L"", {true}, true, true, {refused}, 0, 0, false,
         false},
        {"a restore running", Job::RestoreRunning, Outcome::Newer, L"", {true}, true, true, {refused}, 0, 0, false,
         false},
        {"a job launched while the question was open", Job::LaunchedAtTheQuestion, Outcome::Newer, L"", {true}, true,
         true, {question, refused}, 1, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int checks = 0;
        int installs = 0;
        int restarts = 0;
        int cleanups = 0;
        std::vector<int> ends;
        bool slotHeldWhileInstalling = false;
        // The callbacks stand in the order check, install, restart, cleanup, end. They count into
        // locals of this round, so no count carries over from the row before.
        const UpdateNowCalls calls = {
            [&] {
                ++checks;
                UpdateCheck check;
                check.outcome = c.found;
                check.reason = c.reason;
                // Takes the slot after the handler has found it free and before the question is
                // answered. The handler has to look again after OK; with the first look alone, the
                // installation would run beside the new job.
                if (c.job == Job::LaunchedAtTheQuestion)
                    ClaimJobLaunch();
                return check;
            },
            [&] {
                ++installs;
                // Sampled inside the installation, the only moment that shows whether the handler
                // itself holds the launch slot and so keeps jobs from starting.
                slotHeldWhileInstalling = JobLaunchActive();
                return c.installed;
            },
            [&] {
                ++restarts;
                return c.restarts;
            },
            [&] { ++cleanups; },
            [&](int code) { ends.push_back(code); },
        };
        InstallUpdateNowCalls(&calls);
        auto job = std::make_shared<XInventory>();
        // The running flags live in the shared inventory, so each round installs a fresh one with
        // at most one flag set.
        job->backupRunning = c.job == Job::BackupRunning ? 1 : 0;
        job->restoreRunning = c.job == Job::RestoreRunning ? 1 : 0;
        ReplaceInventory(job);
        if (c.job == Job::Launched)
            ASSERT_TRUE(ClaimJobLaunch());
        DialogScript script;
        script.okCancel = c.answers;
        ScriptDialogs(script);
        shell_.statusTexts.clear();
        // Without this, a file saved in an earlier round would look like a save made in this one.
        DeleteFileW((scratch_ + L"\\Options.cfg").c_str());
        // With automatic updates off the button still has to check, as the rows that expect one
        // check show.
        g_Options.autoUpdate = 0;
        // No repeat ticks, so this is a plain press and release. The handler has finished when it
        // returns, because the messages are sent and not posted.
        Hold(Control(kPanelGeneral, 11109), 0);
        // Has to be read before the test gives back its own claim below; afterwards the slot would
        // look free whatever the handler did.
        const bool slotHeldAfter = JobLaunchActive();
        // In these two cases the test took the slot itself. Keeping it would make the following
        // rounds refuse the update.
        if (c.job == Job::Launched || c.job == Job::LaunchedAtTheQuestion)
            ReleaseJobLaunch();
        ReplaceInventory(std::make_shared<XInventory>());
        EXPECT_EQ(DialogCalls(), c.dialogs);
        EXPECT_EQ(checks, c.checks);
        EXPECT_EQ(installs, c.installs);
        // The slot is judged only where an installation ran. In the slot cases the test's own
        // claim is still there at the sample, and it would read as held.
        if (c.installs > 0) {
            EXPECT_TRUE(slotHeldWhileInstalling) << "no job starts during the installation";
            EXPECT_FALSE(slotHeldAfter) << "the slot is free again";
        }
        // A restart is asked for only after a successful installation. In the row where it fails,
        // it is still counted once, but neither cleanup nor exit may follow, so the old program
        // stays open.
        EXPECT_EQ(restarts, c.restarted ? 1 : 0);
        EXPECT_EQ(cleanups, c.ended ? 1 : 0);
        EXPECT_EQ(ends, c.ended ? std::vector<int>{0} : std::vector<int>{});
        // The options are saved before the new program starts, and only then.
        EXPECT_EQ(GetFileAttributesW((scratch_ + L"\\Options.cfg").c_str()) != INVALID_FILE_ATTRIBUTES, c.restarted);
        // The failed restart has to be told in exactly one status text; its wording is left open
        // here.
        if (c.restarted && !c.restarts) {
            EXPECT_EQ(shell_.statusTexts.size(), 1u);
        }
    }
}

TEST_F(OptionsPageTest, AHeldUpdateNowChecksOnce)
{
    int checks = 0;
    // The check finds nothing newer, so the handler stops after one message and the remaining
    // callbacks can be empty.
    const UpdateNowCalls calls = {[&] {
                                      ++checks;
                                      UpdateCheck check;
                                      check.outcome = UpdateCheck::Outcome::None;
                                      return check;
                                  },
                                  [] { return false; }, [] { return false; }, [] {}, [](int) {}};
    InstallUpdateNowCalls(&calls);
    ScriptDialogs(DialogScript());
    // Forty repeat ticks and the release may count as one click only. A handler that also acted on
    // the ticks would check up to 41 times.
    Hold(Control(kPanelGeneral, 11109), 40);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(DialogCalls().size(), 1u);
}

// "Automatic Updates" runs on under "Update Now": painted after the button, the label must not wipe
// the button's caption, which showed again only while the pointer rested on it.
TEST_F(OptionsPageTest, UpdateNowShowsItsCaptionWithoutAHover)
{
    // The corner lies outside the main window, which starts at 60, 40, so no hover paints the
    // caption and hides the error.
    SetCursorPos(0, 0);
    Navigate(11002);
    const HWND button = Control(kPanelGeneral, 11109);
    ASSERT_NE(button, nullptr);
    // The label last: as when the panel is shown again or the label's text changes.
    RedrawWindow(Panel(kPanelGeneral), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // The first redraw paints the panel and its children in their own order; this one repaints the
    // label alone, which makes it the last to draw over the shared area.
    RedrawWindow(Control(kPanelGeneral, 11103), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    Pump();
    RECT client = {};
    GetClientRect(button, &client);
    int light = 0;
    for (int y = client.top; y < client.bottom; ++y)
        for (int x = client.left; x < client.right; ++x) {
            const uint32_t pixel = WindowPixel(button, x, y);
            // A pixel counts as caption when red, green and blue are each above 0xA0: 0x00C0C0C0
            // counts, 0x00A0A0A0 does not. The value 0xFFFFFFFF is left out.
            if (pixel != 0xFFFFFFFFu && ((pixel >> 16) & 0xFF) > 0xA0 && ((pixel >> 8) & 0xFF) > 0xA0 &&
                (pixel & 0xFF) > 0xA0)
                ++light;
        }
    // The bound lets a few stray light pixels pass without taking them for a caption.
    EXPECT_GT(light, 20) << "no caption drawn in the button's rectangle";
}

TEST_F(OptionsPageTest, ArrowsMoveTheTimeOneMinuteEachCommand)
{
    Navigate(11004);
    // With no repeat ticks, the release alone has to make the one step from 12:30 to 12:31. The
    // two presses of the other arrow then lead to 12:29.
    Hold(Control(kPanelSchedule, 11305), 0);
    EXPECT_EQ(TimeText(), L"12:31 PM");
    Hold(Control(kPanelSchedule, 11306), 0);
    Hold(Control(kPanelSchedule, 11306), 0);
    EXPECT_EQ(TimeText(), L"12:29 PM");
    // Held: one minute per repeat tick and one more on the release.
    Hold(Control(kPanelSchedule, 11305), 30);
    // Thirty ticks and the release add 31 minutes to 12:29, so the minute wraps to 0 and the hour
    // is carried to 13.
    EXPECT_EQ(g_Options.scheduleTime.wHour, 13);
    EXPECT_EQ(g_Options.scheduleTime.wMinute, 0);
    EXPECT_EQ(TimeText(), L"1:00 PM");
    EXPECT_EQ(g_Options.scheduleTime.wSecond, 17);
    // The daily box leaves the time as it was.
    Click(kPanelSchedule, 11302);
    // The second click brings the daily option back to 1. Both clicks go through the panel's
    // handler, which must not write the time anew.
    Click(kPanelSchedule, 11302);
    EXPECT_EQ(g_Options.dailyBackup, 1);
    EXPECT_EQ(TimeText(), L"1:00 PM");
    EXPECT_EQ(LabelStateOf(Control(kPanelSchedule, 11304)).text, L"1:00 PM");
    EXPECT_EQ(WindowTextOf(Control(kPanelSchedule, 11305)), L"\u25B2");
    EXPECT_EQ(WindowTextOf(Control(kPanelSchedule, 11306)), L"\u25BC");
}

TEST_F(OptionsPageTest, LeavingThePageWithTheFileHeldSaysSoAndSavesLater)
{
    const std::wstring path = scratch_ + L"\\Options.cfg";
    // Puts a complete file on disk first, so that the failed save below has known bytes it could
    // damage.
    ASSERT_EQ(g_Options.save(), 1);
    const std::string before = ReadFileBytes(path);
    Navigate(11005);
    // Turns the option from 1 to 0, which gives memory and file different values to tell apart
    // later.
    Click(kPanelRestore, 11804);
    // Share mode 0 refuses any other open of the file while this handle lives, so the save on
    // leaving the page has to fail.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ShowPanel(Page::Home, kNavHome, kNavHome, false);
    // Closed before the comparison, because the handle would shut out the test's own read as well.
    CloseHandle(held);
    EXPECT_EQ(shell_.statusTexts, std::vector<std::wstring>{L"Options could not be saved!"});
    // A failed save has to leave the old file whole, while the new choice stays in memory.
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_EQ(g_Options.safeRestore, 0);

    // Merely showing and leaving the page again has to write the pending change. The status count
    // stays at 1, so the second save reported nothing.
    ShowPanel(Page::Options, kNavOptions, kNavOptions, false);
    ShowPanel(Page::Home, kNavHome, kNavHome, false);
    EXPECT_EQ(shell_.statusTexts.size(), 1u);
    // A separate object loads from the working folder, so the check reads the file and not the
    // value still held in g_Options.
    XOptions loaded;
    ASSERT_EQ(loaded.load(), 1);
    EXPECT_EQ(loaded.safeRestore, 0);
}


TEST_F(OptionsPageTest, BackupPanelRescansWhenShownAndHiddenAndTicksADrive)
{
    const std::vector<std::wstring> savedDrives = g_Options.backupDrives;
    // Starts with no drive chosen, so the click below ticks C: instead of clearing it, and a list
    // that is no longer empty shows that the click arrived.
    g_Options.backupDrives = {};
    // The cache is global and its counter runs on, so the test compares differences and not
    // totals.
    const uint32_t before = g_Cache.scanCount.load();
    Navigate(11003);
    EXPECT_EQ(g_Cache.scanCount.load(), before + 1);
    Navigate(11002);
    // Leaving the Backup panel scans too, so going away and coming back adds two scans in all.
    EXPECT_EQ(g_Cache.scanCount.load(), before + 2);
    Navigate(11003);
    EXPECT_EQ(g_Cache.scanCount.load(), before + 3);
    // A navigation button's repeat tick shows nothing, so it scans nothing.
    Navigate(11003, CN_ACTIVATE);
    EXPECT_EQ(g_Cache.scanCount.load(), before + 3);

    const HWND tree = Control(kPanelBackup, 11401);
    OrvelTreeState* record = TreeRecord(tree);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, TREE_BACKUP_DRIVES);
    // Stays at -1 when no row reads C:\, which the assertion below catches before the number is
    // used as an index.
    int row = -1;
    for (size_t i = 0; i < record->rows.size(); ++i)
        if (record->rows[i].text == L"C:\\")
            row = static_cast<int>(i);
    ASSERT_GE(row, 0) << "the prefix's C: is a local NTFS volume";
    const int level = RowLevel(record->rows[static_cast<size_t>(row)].flags);
    // The x position moves 20 pixels per tree level. The y position counts rows from the first one
    // scrolled into view, and the added 1 skips one row height above it: at level 1, row 2, with
    // nothing scrolled, that is x 60 and y three row heights plus 11. The condition turns true
    // once the tick has reached the options.
    ASSERT_TRUE(RealClick(tree, 20 * level + 40, kRowHeight * (row - record->firstRow + 1) + 11, 1,
                          [&] { return !g_Options.backupDrives.empty(); }, 5000));
    EXPECT_EQ(g_Options.backupDrives, std::vector<std::wstring>{L"C:\\"});
    EXPECT_TRUE(SaveScreenshot(L"options-backup-panel.png"));
    g_Options.backupDrives = savedDrives;
}

TEST_F(OptionsPageTest, ChangePasswordActsOnceOnARelease)
{
    Navigate(11010);
    SetDlgItemTextW(Panel(kPanelChangePassword), 11901, L"abcdef");
    // Differs from the first field in the last letter only, so a comparison that stopped early
    // would let it pass.
    SetDlgItemTextW(Panel(kPanelChangePassword), 11902, L"abcdeg");
    Hold(Control(kPanelChangePassword, 3011), 40);
    EXPECT_EQ(shell_.statusTexts, std::vector<std::wstring>{L"The New Passwords are not the same!"});
    // The refused texts stay for the user to correct.
    EXPECT_EQ(WindowTextOf(Control(kPanelChangePassword, 11901)), L"abcdef");
    shell_.statusTexts.clear();
    // The other button gives up the change: one status text despite the forty ticks, and the
    // program returns to the Home page.
    Hold(Control(kPanelChangePassword, 3012), 40);
    EXPECT_EQ(shell_.statusTexts,
              std::vector<std::wstring>{L"OptionsPassword Canceled. OptionsPassword will be requested again when required."});
    EXPECT_EQ(CurrentPageId(), kNavHome);
}

// A current password longer than the field may hold is refused before any repository is asked.
TEST_F(OptionsPageTest, ChangePasswordRefusesACurrentPasswordLongerThanAFieldHolds)
{
    Navigate(11010);
    // Text set by the program is not held to the typing limit of an edit control, so 600
    // characters can get in where a user could not type them.
    SetDlgItemTextW(Panel(kPanelChangePassword), 3004, std::wstring(600, L'p').c_str());
    SetDlgItemTextW(Panel(kPanelChangePassword), 11901, L"abcdef");
    SetDlgItemTextW(Panel(kPanelChangePassword), 11902, L"abcdef");
    // The two new passwords agree, so the only thing left to refuse is the current one, at 600
    // characters against the 498 allowed.
    Hold(Control(kPanelChangePassword, 3011), 40);
    EXPECT_EQ(shell_.statusTexts,
              std::vector<std::wstring>{L"The user name and password can hold at most 498 characters each."});
    // The refused text stays at its full length; it is neither cut to fit nor cleared.
    EXPECT_EQ(GetWindowTextLengthW(Control(kPanelChangePassword, 3004)), 600);
}

TEST_F(OptionsPageTest, AdvancedBoxesAndTheBetaQuestion)
{
    // Set before the panel is opened, so that it starts from these values and not from those left
    // by another test.
    g_Options.multipleUploadThreads = 1;
    g_Options.debugLogging = 0;
    g_Options.betaUpdates = 0;
    g_Log.detailed = 0;
    Navigate(11008);
    Click(kPanelAdvanced, 11704);
    EXPECT_EQ(g_Options.multipleUploadThreads, 0);
    Click(kPanelAdvanced, 11705);
    EXPECT_EQ(g_Options.debugLogging, 1);
    // The box also switches the running log at once, without waiting for a save or a new start.
    EXPECT_EQ(g_Log.detailed, 1);
    Click(kPanelAdvanced, 11705);
    EXPECT_EQ(g_Log.detailed, 0);

    const std::wstring question = L"AskOkCancel: Beta updates will update your software to beta software.\nThis "
                                  L"software may not work. It has not been fully tested.\nBy clicking Ok you are "
                                  L"accepting all risks.\n\nDo you still want to enable Automatic Updates (Betas)?";
    DialogScript script;
    // One answer for each time the box is turned on: the first accepts and the second declines.
    // Turning it off in between has to use up none.
    script.okCancel = {true, false};
    ScriptDialogs(script);
    Click(kPanelAdvanced, 11706);
    EXPECT_EQ(g_Options.betaUpdates, 1);
    EXPECT_TRUE(Checked(kPanelAdvanced, 11706));
    Click(kPanelAdvanced, 11706);
    EXPECT_EQ(g_Options.betaUpdates, 0);
    Click(kPanelAdvanced, 11706);
    EXPECT_EQ(g_Options.betaUpdates, 0);
    // After the refusal the box must be cleared as well; otherwise it would show a choice that the
    // option does not hold.
    EXPECT_FALSE(Checked(kPanelAdvanced, 11706));
    // Three clicks but two questions: switching beta updates off asks nothing.
    EXPECT_EQ(DialogCalls(), (std::vector<std::wstring>{question, question}));
}

TEST_F(OptionsPageTest, EncryptionWithoutAPhraseStoresNothing)
{
    // A new user has no phrase digest. Saving it gives the file whose bytes must stay the same
    // when encryption is switched on.
    g_User = XUser();
    g_User.name = "TESTER";
    ASSERT_EQ(g_User.save(), 1);
    const std::string before = ReadFileBytes(scratch_ + L"\\User.cfg");
    g_Options.privateKeyEncryption = 0;
    Navigate(11008);
    EXPECT_FALSE(IsWindowVisible(Control(kPanelAdvanced, 11712)));
    Click(kPanelAdvanced, 11708);
    // The option goes on even without a phrase; the status text tells the user that backups stay
    // unencrypted until one is set.
    EXPECT_EQ(g_Options.privateKeyEncryption, 1);
    EXPECT_TRUE(IsWindowVisible(Control(kPanelAdvanced, 11712)));
    EXPECT_EQ(ReadFileBytes(scratch_ + L"\\User.cfg"), before);
    EXPECT_TRUE(g_User.phraseMd5Hex.empty());
    EXPECT_EQ(shell_.statusTexts, std::vector<std::wstring>{L"Backups are not encrypted until a Secret Phrase is set."});

    Click(kPanelAdvanced, 11709);
    // A password character of 0 makes an edit control show its text plainly. The box changes both
    // phrase fields together, and the second click brings the asterisk back.
    EXPECT_EQ(SendMessageW(Control(kPanelAdvanced, 11712), EM_GETPASSWORDCHAR, 0, 0), 0);
    EXPECT_EQ(SendMessageW(Control(kPanelAdvanced, 11714), EM_GETPASSWORDCHAR, 0, 0), 0);
    Click(kPanelAdvanced, 11709);
    EXPECT_EQ(SendMessageW(Control(kPanelAdvanced, 11712), EM_GETPASSWORDCHAR, 0, 0), L'*');
    Click(kPanelAdvanced, 11708);
    EXPECT_FALSE(IsWindowVisible(Control(kPanelAdvanced, 11712)));
}

TEST_F(OptionsPageTest, SetSecretStoresTheDigestsOrSaysWhyNot)
{
    // The digests of "hello world" as upper-case hex. The comparison is by string, so lower-case
    // digits would fail.
    const std::string helloMd5 = "5EB63BBBE01EEED093CB22BB8F5ACDC3";
    const std::string helloSha = "B94D27B9934D3E08A52E52D7DA7DABFAC484EFE37A5380EE9088F7ACE2EFCDE9";
    const std::string otherMd5 = "E80B5017098950FC58AAD83C8C14978E";  // "abcdef"
    const std::wstring question = L"AskOkCancel: A Secret Phrase is already set.\nBackups made before this change "
                                  L"can only be restored with the old phrase: keep it safe.\n\nDo you want to "
                                  L"replace the Secret Phrase?";
    // The rows share one user and depend on their order. The first stores "hello world", the
    // second sets the same phrase again without a question, the next four must leave it in place,
    // and the last replaces it.
    const struct {
        const char* name;
        const wchar_t* first;
        const wchar_t* second;
        bool holdFile;
        std::vector<bool> answers;
        std::vector<std::wstring> dialogs;
        std::string md5After;
        const wchar_t* status;
        bool fieldsKept; // the fields still show what was typed
    } cases[] = {
        {"none stored", L"hello world", L"hello world", false, {}, {}, helloMd5, L"Secret Phrase Successfully Set!",
         true},
        {"the same", L"hello world", L"hello world", false, {}, {}, helloMd5, L"Secret Phrase Successfully Set!",
         true},
        {"different texts", L"abcdef", L"abcdeg", false, {}, {}, helloMd5, L"The Secret phrases are not the same!",
         true},
        {"too short", L"abcd", L"abcd", false, {}, {}, helloMd5,
         L"The Secret phrase must be at least 5 characters long!", true},
        // Replacing a stored phrase asks first; the phrase refused there leaves the fields.
        {"another, cancelled", L"abcdef", L"abcdef", false, {false}, {question}, helloMd5,
         L"The Secret Phrase was not changed.", false},
        {"User.cfg held", L"abcdef", L"abcdef", true, {true}, {question}, helloMd5,
         L"The Secret Phrase could not be saved!", true},
        {"another", L"abcdef", L"abcdef", false, {true}, {question}, otherMd5, L"Secret Phrase Successfully Set!",
         true},
    };
    g_User = XUser();
    g_User.name = "TESTER";
    ASSERT_EQ(g_User.save(), 1);
    g_Options.privateKeyEncryption = 1;
    g_Options.debugLogging = 1;
    g_Log.detailed = 1;
    Navigate(11008);
    const std::wstring log = scratch_ + L"\\OrvelLast.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell_.statusTexts.clear();
        DialogScript script;
        script.okCancel = c.answers;
        ScriptDialogs(script);
        SetDlgItemTextW(Panel(kPanelAdvanced), 11712, c.first);
        SetDlgItemTextW(Panel(kPanelAdvanced), 11714, c.second);
        HANDLE held = INVALID_HANDLE_VALUE;
        // As the handle shares nothing, the handler cannot write User.cfg. The row expects the old
        // digest in memory too, so a failed save must not leave the new phrase in g_User.
        if (c.holdFile)
            held = CreateFileW((scratch_ + L"\\User.cfg").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // Held for 40 repeat ticks: one change, on the release.
        Hold(Control(kPanelAdvanced, 1022), 40);
        // The file has to be released before saved.load() below opens it.
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(shell_.statusTexts, std::vector<std::wstring>{c.status});
        EXPECT_EQ(DialogCalls(), c.dialogs);
        // Only the cancelled replacement empties both fields. The other refusals keep the text so
        // that it can be corrected or tried again.
        EXPECT_EQ(WindowTextOf(Control(kPanelAdvanced, 11712)), std::wstring(c.fieldsKept ? c.first : L""));
        EXPECT_EQ(WindowTextOf(Control(kPanelAdvanced, 11714)), std::wstring(c.fieldsKept ? c.second : L""));
        EXPECT_EQ(g_User.phraseMd5Hex, c.md5After);
        // Memory and file are compared separately, because a change could reach one without the
        // other.
        XUser saved;
        ASSERT_EQ(saved.load(), 1);
        EXPECT_EQ(saved.phraseMd5Hex, c.md5After);
        // The SHA-256 digest and the phrase itself are compared while "hello world" is stored; for
        // the replacement the MD5 digest alone is checked.
        if (c.md5After == helloMd5) {
            EXPECT_EQ(saved.phraseSha256Hex, helloSha);
            EXPECT_EQ(saved.secretPhrase, "hello world");
        }
    }
    // The log and the options are global, so detailed logging would otherwise carry on into later
    // tests.
    g_Log.detailed = 0;
    g_Options.debugLogging = 0;
}

} // namespace

namespace {

// Writes the options the as-a-user test starts from, in the working folder: no daily backup (no
// exit question, no scheduled start), 10:00 and the second 17.
ORVEL_TEST_CHILD(WriteStartingOptions)
{
    g_Options.dailyBackup = 0;
    g_Options.autoUpdate = 1;
    g_Options.safeRestore = 1;
    g_Options.scheduleTime.wHour = 10;
    g_Options.scheduleTime.wMinute = 0;
    g_Options.scheduleTime.wSecond = 17;
    // Turns the result of save into an exit code: 0 when the file was written, 1 when it was not.
    return g_Options.save() ? 0 : 1;
}

// Prints the options of "Options.cfg" in the working folder as name=value lines.
ORVEL_TEST_CHILD(PrintOptions)
{
    XOptions options;
    // On a failed load nothing is printed, so default values cannot be mistaken for the contents
    // of the file.
    if (options.load() != 1)
        return 1;
    std::printf("autoUpdate=%u\ndailyBackup=%u\nsafeRestore=%u\nhour=%u\nminute=%u\nsecond=%u\n"
                "startWithWindows=%u\ndesktopShortcut=%u\ndrives=",
                options.autoUpdate, options.dailyBackup, options.safeRestore, options.scheduleTime.wHour,
                options.scheduleTime.wMinute, options.scheduleTime.wSecond, options.startWithWindows,
                options.desktopShortcut);
    for (const std::wstring& drive : options.backupDrives)
        std::printf("%ls|", drive.c_str());
    std::printf("\n");
    // Output to a pipe or a file is buffered, so it is pushed out here and does not depend on how
    // the child process ends.
    std::fflush(stdout);
    return 0;
}

} // namespace
