#include <gtest/gtest.h>

#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XUser.h"
#include "Controls/OrvelButton.h"
#include "tests/support/RecordingPages.h"
#include "Util/Backup/BackupJob.h"
#include "Util/Jobs/JobPhases.h"
#include "Class/JobState.h"
#include "Base/PagePort.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/ProgressPageStandIn.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>

namespace {

// The main window's navigation buttons as real buttons on the display, driven by the page switches
// of the backup job.
class PageSwitchWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterControlClasses();
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
        ResetPageSwitchStandIns();
        const std::pair<int32_t, const wchar_t*> buttons[] = {
            {kNavHome, L"Home"},       {kNavFullBackup, L"Full Backup"}, {kNavRestoreExplorer, L"Restore"},
            {kNavOptions, L"Options"}, {kNavActivityLog, L"Activity Log"},
        };
        int x = 10;
        for (const auto& [id, caption] : buttons) {
            const HWND button = CreateOrvelButton(parent_.window, id, RECT{x, 20, 110, 40}, caption, 0xFF2060A0, 0,
                                                  canvas_.Context());
            ASSERT_NE(button, nullptr);
            buttons_[id] = button;
            RegisterNavigationButton(id, button);
            x += 120;
        }
        PumpFor(100);
    }
    void TearDown() override
    {
        ResetPageSwitchStandIns();
        SetBackupPhases(DefaultBackupPhases());
        // Runs while the parent window and the canvas still exist, since members are destroyed
        // only after TearDown.
        for (const auto& entry : buttons_)
            DestroyWindow(entry.second);
    }

    // Indexing the map adds a null handle for an unknown id, so pass only ids that SetUp created.
    ButtonState StateOf(int32_t id) { return ButtonStateOf(buttons_[id]); }

    // Member order matters: shared_ takes this canvas's context when it is constructed, so the
    // canvas must come first and is destroyed later.
    PixelCanvas canvas_{640, 480};
    SharedContextScope shared_{canvas_.Context()};
    TestParent parent_;
    std::map<int32_t, HWND> buttons_;
};

TEST_F(PageSwitchWindowTest, BackupJobLocksTheNavigationOnTheProgressPage)
{
    // Starting from a selected Home gives the later check that Home is no longer selected
    // something to prove.
    ShowPanel(Page::Home, kNavHome, kNavHome, false);
    ASSERT_TRUE(StateOf(kNavHome).selected);

    // A job without destinations still shows its progress and ends through its summary.
    g_Cache.ready = 1;
    g_User.repositories.clear();
    g_User.repositoryKeys.clear();
    g_Environment.historyFolders.clear();
    BackupPhases quiet;
    // The loop goes over addresses so that the empty function lands in quiet itself and not in
    // copies of its members.
    for (std::function<void()>* phase :
         {&quiet.readHiveList, &quiet.shadowCopy, &quiet.scan, &quiet.analyze, &quiet.uploadInventory,
          &quiet.uploadData, &quiet.validateInventory, &quiet.refreshRepository, &quiet.releaseShadowCopies,
          &quiet.summary})
        *phase = [] {};
    SetBackupPhases(quiet);
    ReplaceInventory(std::make_shared<XInventory>());
    ASSERT_TRUE(RunWhilePumping([] { StartBackup(); }));
    PumpFor(200);

    EXPECT_FALSE(StateOf(kNavHome).selected);
    EXPECT_TRUE(StateOf(kNavFullBackup).selected);
    EXPECT_FALSE(StateOf(kNavFullBackup).disabled) << "Full Backup stays highlighted, not greyed";
    for (const int32_t id : {kNavHome, kNavRestoreExplorer, kNavOptions, kNavActivityLog})
        EXPECT_TRUE(StateOf(id).disabled) << id;
    EXPECT_EQ(CurrentPageId(), kNavFullBackup);
    EXPECT_EQ(CurrentContextHelp(), HelpSlotText(1));
    EXPECT_TRUE(SaveScreenshot(L"navigation-locked.png"));

    // A second job with the Progress page current leaves the buttons as they are.
    const std::vector<std::wstring> before = PageSwitchCalls();
    ReplaceInventory(std::make_shared<XInventory>());
    ASSERT_TRUE(RunWhilePumping([] { StartBackup(); }));
    EXPECT_EQ(PageSwitchCalls(), before);
    EXPECT_TRUE(StateOf(kNavFullBackup).selected);
}

} // namespace
