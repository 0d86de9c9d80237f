/*
 * Runs logins against a repository test server and checks what the frame window makes of the
 * outcome: status line, current page, login event, saved user record and job state. SetUp fills
 * the global user, options and environment, then builds the frame, the main window and its pages
 * on the test's own thread; a test changes those globals before it starts a connection. The
 * outcome appears only while that thread pumps messages, which LogInAndWait does. The state is
 * shared by the whole process, so TearDown puts back what the next test could trip over.
 */
#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Forms/Options/OptionsFrame.h"
#include "Forms/Dialogs/DialogPortDouble.h"
#include "Forms/Shell/FrameStatusLine.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/RegisterMainClasses.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellResources.h"
#include "Forms/Pages/ActivityLogPage.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellState.h"
#include "SSL/OpenSSL.h"
#include "Util/Jobs/JobLaunch.h"
#include "Class/JobState.h"
#include "tests/SSL/support/RepoServer.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/RecordingDialogs.h"
#include "tests/support/TestFiles.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

// WM_QUIT is taken off the queue but neither dispatched nor posted again, so the end of one test's
// frame can't stop a later test's message loop.
void DrainQueue()
{
    MSG message = {};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message != WM_QUIT)
            DispatchMessageW(&message);
}

// Reads the page's own style bit. IsWindowVisible would also ask for visible parents, and SetUp
// creates the frame and the main window without showing them.
bool PageShown(HWND page)
{
    return (GetWindowLongW(page, GWL_STYLE) & WS_VISIBLE) != 0;
}

// Logins through OpenSSL::StartConnect against the repository test server, handed to a real frame
// window with the main window and its pages.
class FrameLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves SetUp at once but TearDown still runs, with frame_ still null.
        if (!server_.Available())
            GTEST_SKIP() << "no repository test server (run through CTest)";
        server_.Reset();
        server_.User("alice", "secret");
        // The login result goes to the real frame window here.
        InstallDialogPortDouble(nullptr);
        LoadShellResources(GetModuleHandleW(nullptr));
        RegisterMainClasses(GetModuleHandleW(nullptr));
        // The pages are made from templates of the custom controls.
        RegisterControlClasses();
        const std::wstring scratch = MakeScratchDir(L"frame-login");
        // The server was given the name in lower case, so the tests that expect a success also
        // need the case to make no difference.
        g_User.name = "ALICE";
        g_User.password = "secret";
        g_User.loggedIn = 0;
        g_User.repositories = {server_.Address()};
        g_User.repositoryKeys = {""};
        g_Environment.currentDestination = 0;
        g_Environment.historyFolders = {scratch + L"\\"};
        g_Options.autoLogin = 1;
        g_Options.dailyBackup = 0;
        g_WindowHidden = 0;
        // A record left on disk by an earlier test must not be what SavedUser finds.
        DeleteFileW((WorkingDirectory() + L"\\User.cfg").c_str());
        ReplaceInventory(std::make_shared<XInventory>());
        frame_ = CreateWindowExW(0, L"ORVEL_TRANSPARENT", L"Orvel Backup", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                 60, 40, 700, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(frame_, nullptr) << "windows need a display (DISPLAY)";
        g_FrameWindow = frame_;
        // A WS_POPUP window with a parent argument is owned by it, so destroying the frame
        // destroys this window and its pages too.
        main_ = CreateWindowExW(0, g_MainClassName.c_str(), L"Orvel Backup", WS_POPUP | WS_CLIPCHILDREN, 60, 40, 700,
                                600, frame_, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(main_, nullptr);
        g_MainWindow = main_;
        CreateLoginWindow(main_);
        CreateHomeWindow(main_);
        CreateProgressWindow(main_);
        CreateExplorerWindow(main_);
        CreateActivityLogWindow(main_);
        CreateSummaryWindow(main_);
        CreateOptionsWindow(main_);
        // Starting on the Login page makes a later Home page proof of a switch.
        ShowPanel(Page::Login, kNavLogin, kHelpKeyLogin, false);
        // An event left signalled by an earlier case would pass for this one's.
        ResetEvent(LoginEvent(L"Login"));
    }

    void TearDown() override
    {
        InstallRecordingDialogs();
        if (IsWindow(frame_))
            DestroyWindow(frame_);
        g_FrameWindow = nullptr;
        // The page handles died with the main window.
        g_Pages = ShellPages();
        g_User.loggedIn = 0;
        g_User.password = "secret";
        ReplaceInventory(std::make_shared<XInventory>());
        // Comes last, so that messages left by destroying the windows are taken too.
        DrainQueue();
    }

    // Starts an asynchronous login and waits until the frame has shown its outcome.
    void LogInAndWait(const std::wstring& expectedStatus = L"")
    {
        // The pointer is not kept: from here the test follows the login only through the status
        // line.
        new OpenSSL(false, 1, true, true, false);
        const bool shown = PumpUntil(
            [&] {
                const std::wstring text = StatusLineText();
                if (!expectedStatus.empty())
                    return text == expectedStatus;
                // Without an expected text, the first one that isn't progress ends the wait.
                // "Connecting to: x" is found at position 0 and waits on, while "Failed to
                // connect." is not found and ends it.
                return !text.empty() && text.rfind(L"Connecting to: ", 0) != 0;
            },
            60000);
        // Lets messages that follow the status text be handled before the caller looks at pages
        // and globals.
        PumpFor(200);
        ASSERT_TRUE(shown) << "the status line shows \"" << std::string(StatusLineText().begin(), StatusLineText().end())
                           << "\"";
    }

    // Loads into a fresh object, so the tests compare what was stored and not what g_User holds in
    // memory.
    XUser SavedUser()
    {
        XUser saved;
        saved.load();
        return saved;
    }

    RepoServer server_;
    HWND frame_ = nullptr;
    HWND main_ = nullptr;
};

TEST_F(FrameLoginTest, TheRightPasswordLogsInShowsHomeAndSavesTheUser)
{
    LogInAndWait(L"Login Successful!");
    EXPECT_EQ(g_User.loggedIn, 1);
    // A timeout of 0 only polls the event.
    EXPECT_EQ(WaitForSingleObject(LoginEvent(L"Login"), 0), WAIT_OBJECT_0) << "the login event is not set";
    EXPECT_EQ(CurrentPageId(), kNavHome);
    EXPECT_TRUE(PageShown(g_Pages.home));
    EXPECT_FALSE(PageShown(g_Pages.login));
    EXPECT_NE(g_Inventory.load(), nullptr);
    const XUser saved = SavedUser();
    EXPECT_EQ(saved.name, "ALICE");
    EXPECT_EQ(saved.password, "secret");
}

// The session itself still logs in with autoLogin at 0; only the stored name and password become
// empty.
TEST_F(FrameLoginTest, WithoutAutomaticLoginTheSavedCredentialsAreCleared)
{
    g_Options.autoLogin = 0;
    LogInAndWait(L"Login Successful!");
    EXPECT_EQ(g_User.loggedIn, 1);
    const XUser saved = SavedUser();
    EXPECT_EQ(saved.name, "");
    EXPECT_EQ(saved.password, "");
}

TEST_F(FrameLoginTest, AWrongPasswordTellsTheServersReasonAndLeavesAnEmptyJobState)
{
    g_User.password = "wrong";
    XInventory* before = g_Inventory.load();
    // No text is expected by name because the server words the reason; the checks below only rule
    // out success and the general failure text.
    LogInAndWait();
    EXPECT_NE(StatusLineText(), L"Login Successful!");
    EXPECT_NE(StatusLineText(), L"Failed to connect.");
    EXPECT_EQ(g_User.loggedIn, 0);
    EXPECT_EQ(WaitForSingleObject(LoginEvent(L"Login"), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    XInventory* after = g_Inventory.load();
    ASSERT_NE(after, nullptr) << "a failed login left no job state: a backup launched now starts nothing";
    EXPECT_NE(after, before);
    EXPECT_EQ(CurrentPageId(), kNavLogin);
}

TEST_F(FrameLoginTest, AFailureWithoutAReasonSaysFailedToConnect)
{
    const std::wstring missing = MakeScratchDir(L"frame-login-missing") + L"\\nothing-here";
    g_User.repositories = {std::string(missing.begin(), missing.end())};
    auto* connection = new OpenSSL(false, 1, true, false, false);
    // A lone line break counts as no reason, so the frame falls back to its fixed text.
    connection->statusText = L"\n";
    SendMessageW(frame_, WM_LOGIN_RESULT, reinterpret_cast<WPARAM>(connection), 0);
    PumpFor(200);
    EXPECT_EQ(StatusLineText(), L"Failed to connect.");
}

// A job that waits in WaitForLogin made its job state before the wait; the login it waits for
// must not take it away, whether it succeeds or fails.
TEST_F(FrameLoginTest, AJobWaitingForTheLoginKeepsItsJobState)
{
    g_Options.autoLogin = 0;
    ASSERT_TRUE(ClaimJobLaunch());
    // Holding a reference keeps the object alive, so its address can't be reused and the pointer
    // comparisons below stay meaningful.
    const std::shared_ptr<XInventory> job = HoldInventory();
    // -1 means still waiting, 0 that the wait failed and 1 that it saw a login.
    std::atomic<int> waited{-1};
    // WaitForLogin blocks, and this thread has to go on pumping messages for the frame.
    std::thread waiter([&] { waited = WaitForLogin() ? 1 : 0; });

    // The wait shows the Login page (through the main window's queue) before it blocks.
    ASSERT_TRUE(PumpUntil([] { return PageShown(g_Pages.login); }));
    g_User.password = "wrong";
    LogInAndWait();
    EXPECT_EQ(g_Inventory.load(), job.get()) << "a failed login replaced the waiting job's state";
    EXPECT_EQ(waited.load(), -1);

    g_StatusText.clear();
    g_User.password = "secret";
    LogInAndWait(L"Login Successful!");
    const bool woke = PumpUntil([&] { return waited.load() != -1; }, 10000);
    // Sets the event by hand when the login did not, so that join can return; woke already holds
    // the verdict.
    if (!woke)
        SetEvent(LoginEvent(L"Login"));
    waiter.join();
    ReleaseJobLaunch();
    EXPECT_TRUE(woke) << "the waiting job was not woken";
    EXPECT_EQ(waited.load(), 1);
    EXPECT_EQ(g_Inventory.load(), job.get()) << "the login replaced the waiting job's state";
}

} // namespace
