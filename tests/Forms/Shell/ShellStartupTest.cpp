/*
 * Exercises the shell's start, from reading the command line to the finished windows, using real
 * windows, files and threads. The tests steer it through replaceable hooks: SetStartupSteps swaps
 * the work of the start-up worker, and SetProcessStarter stands in for launching a new process.
 * The outcome is judged by process-wide globals such as g_Splash, g_Options and g_MainWindow, by
 * captured log lines and by the bytes of the configuration files. That state outlives a single
 * test, so much of the code here puts steps, options and files back and empties the message queue.
 * Tests that create the main window load the shell resources and register the main classes first.
 */
#include <gtest/gtest.h>

#include "Class/ConfigArchive.h"
#include "Class/XEnvironment.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelOrb.h"
#include "Controls/OrvelProgressBar.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/CommandSwitches.h"
#include "Forms/Shell/FrameStatusLine.h"
#include "Forms/Shell/InitInstance.h"
#include "Forms/Shell/MessageLoop.h"
#include "Forms/Shell/RegisterMainClasses.h"
#include "Forms/Shell/ResourceIds.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellResources.h"
#include "Forms/Shell/ShellState.h"
#include "Forms/Shell/Splash.h"
#include "Forms/Shell/StartupOptions.h"
#include "Forms/Shell/StartupThread.h"
#include "Util/Update/Restart.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/FreeBrushes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Binary mode keeps line ends as they are, so two results can be compared byte for byte. A file
// that cannot be opened gives an empty string, the same as an empty file.
std::string FileBytes(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::wstring& path, const std::string& bytes)
{
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::wstring OptionsFile()
{
    return WorkingDirectory() + L"\\Options.cfg";
}

// Both texts must stand in the same line: a source name in one line and its message in the next do
// not count.
bool AnyLineHas(const std::vector<std::string>& lines, const std::string& a, const std::string& b)
{
    for (const std::string& line : lines)
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos)
            return true;
    return false;
}

// Start-up steps that touch nothing outside the process.
StartupSteps QuietSteps()
{
    // The steps are empty functions rather than null ones, because a null login selects the
    // program's own automatic login.
    return StartupSteps{[] {}, [] {}, [] {}};
}

// ---- Switches ----

struct SwitchCase {
    const wchar_t* commandLine;
    bool restart;
    bool minimised;
    bool recovery;
};

class CommandSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(CommandSwitchTest, SwitchesAreUpperCaseSubstringsAnywhere)
{
    const SwitchCase& test = GetParam();
    const CommandSwitches switches = ReadCommandSwitches(test.commandLine);
    EXPECT_EQ(switches.restart, test.restart);
    EXPECT_EQ(switches.minimised, test.minimised);
    EXPECT_EQ(switches.recovery, test.recovery);
}

// "x-MINx" counts because the switch is found inside a longer word, while "-min" and "-Pe" fail on
// case alone. "-RESTART -MIN" shows that one line can set two switches.
INSTANTIATE_TEST_SUITE_P(Lines, CommandSwitchTest,
                         ::testing::Values(SwitchCase{L"", false, false, false},
                                           SwitchCase{L"-MIN", false, true, false},
                                           SwitchCase{L"x-MINx", false, true, false},
                                           SwitchCase{L"-min", false, false, false},
                                           SwitchCase{L"-PE", false, false, true},
                                           SwitchCase{L"-RESTART -MIN", true, true, false},
                                           SwitchCase{L"-restart -Pe", false, false, false}));

// ---- The message loop's accelerators ----

class AcceleratorTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body but not TearDown, which can then meet a null edit_.
    void SetUp() override
    {
        ASSERT_NE(parent_.window, nullptr) << "windows need a display (DISPLAY)";
        // A table loaded from the resources is freed by the system when the process ends, so
        // TearDown has nothing to release for it.
        accelerators_ = LoadAcceleratorsW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDA_ORVEL_ACCELERATORS));
        ASSERT_NE(accelerators_, nullptr) << "the program's accelerator table is linked in";
        edit_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 200, 24,
                                parent_.window, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(edit_, nullptr);
    }
    // Runs before the fixture's members are destroyed, so the edit box goes before the parent
    // window held by parent_.
    void TearDown() override { DestroyWindow(edit_); }

    // Runs what is queued through the loop's own step.
    void RunQueued()
    {
        MSG message = {};
        // PeekMessageW does not wait, so the loop ends as soon as the queue is empty, where
        // GetMessageW would block the test.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            HandleLoopMessage(message, accelerators_, nullptr);
    }

    TestParent parent_;
    HACCEL accelerators_ = nullptr;
    HWND edit_ = nullptr;
};

TEST_F(AcceleratorTest, PrintableCharactersReachAnEditBoxWhole)
{
    // Drops whatever the parent recorded while the windows were being made, leaving just what the
    // queued characters cause.
    parent_.Commands().clear();
    // The characters are posted ready-made, without key messages before them, so the accelerator
    // table meets WM_CHAR itself. The 1 is the repeat count.
    for (wchar_t c : std::wstring(L"a?b/"))
        PostMessageW(edit_, WM_CHAR, c, 1);
    RunQueued();
    wchar_t text[32] = {};
    GetWindowTextW(edit_, text, 32);
    EXPECT_STREQ(text, L"a?b/");
    // An edit box notifies its parent through WM_COMMAND when its text changes, so the list need
    // not be empty; the id is what matters.
    for (const Command& command : parent_.Commands())
        EXPECT_NE(command.id, IDM_ORVEL_ACCELERATOR) << "no character became the accelerator's command";
}

TEST_F(AcceleratorTest, AltSlashStillGivesItsCommand)
{
    parent_.Commands().clear();
    // Alt held, in the message (bit 29) and in the thread's key state, which the table is matched against.
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    // Only the Alt entry is altered, so its old value is enough to restore the thread's key state.
    const BYTE alt = keys[VK_MENU];
    // The high bit of a key's state byte means that the key is down.
    keys[VK_MENU] = 0x80;
    SetKeyboardState(keys);
    // 0xBF is VK_OEM_2, the slash key on a US keyboard. The low bit of the last argument is a
    // repeat count of one.
    PostMessageW(parent_.window, WM_SYSKEYDOWN, 0xBF, (1 << 29) | 1);
    RunQueued();
    // Put back before the assertions, since a failed ASSERT leaves the test at once and would
    // leave Alt held for later tests on this thread.
    keys[VK_MENU] = alt;
    SetKeyboardState(keys);
    ASSERT_EQ(parent_.Commands().size(), 1u);
    EXPECT_EQ(parent_.Commands()[0].id, IDM_ORVEL_ACCELERATOR);
}

// ---- The start-up worker ----

class StartupWorkerTest : public ::testing::Test {
protected:
    // The steps are global and may capture a test's local variables by reference, so they must not
    // stay installed for a later start.
    void TearDown() override { SetStartupSteps(StartupSteps()); }
};

// One way for the login step to fail, with the text that must share a log line with
// "StartupThread".
struct FailingStep {
    const char* name;
    std::function<void()> step;
    const char* logged;
};

TEST_F(StartupWorkerTest, AStepThatFailsStillEndsTheWaitWithALogLineAndNoSplash)
{
    // Three kinds of failure: a C++ exception object, a memory fault that is not a C++ throw, and
    // a thrown int that a handler for std::exception does not match.
    const FailingStep failures[] = {
        {"thrown text", [] { throw std::runtime_error("login broke"); }, "C Exception"},
        {"access violation",
         [] {
             // Volatile obliges the compiler to keep the write, which it could otherwise drop.
             volatile int* nowhere = nullptr;
             *nowhere = 1;
         },
         "Exception"},
        {"anything", [] { throw 42; }, "Unknown Exception"},
    };
    for (const FailingStep& failure : failures) {
        SCOPED_TRACE(failure.name);
        StartupSteps steps = QuietSteps();
        steps.login = failure.step;
        SetStartupSteps(steps);
        // Capturing begins before the worker is launched and finishes after the wait, so the
        // failure's line falls inside it.
        LogCapture capture(WorkingDirectory() + L"\\startup-failure.log");
        LaunchStartupThread();
        const DWORD started = GetTickCount();
        WaitForStartup();
        // Unsigned subtraction gives the right elapsed time even if the tick count wraps to zero
        // in between.
        EXPECT_LT(GetTickCount() - started, 20000u);
        const std::vector<std::string> lines = capture.Finish();
        EXPECT_TRUE(AnyLineHas(lines, "StartupThread", failure.logged));
        EXPECT_EQ(FindWindowW(L"ORVELSPLASH", nullptr), nullptr) << "the worker destroyed its splash";
    }
}

TEST_F(StartupWorkerTest, TheSplashBarIsFullWhenTheWorkEnds)
{
    // The splash's bar is a window of this class, so the class has to exist before the worker
    // creates the splash.
    RegisterOrvelProgressBar();
    // A value of -1 survives if the step does not run or the bar has no record, and then the
    // checks below fail.
    int position = -1;
    int maximum = -1;
    StartupSteps steps = QuietSteps();
    // The update check runs on the worker between the steps; the rest is counted from there.
    steps.checkUpdate = [&] {
        if (OrvelProgressBarState* bar = ProgressBarRecord(g_Splash.bar)) {
            position = bar->position;
            maximum = bar->maximum;
        }
    };
    SetStartupSteps(steps);
    LaunchStartupThread();
    WaitForStartup();
    EXPECT_EQ(maximum, 50);
    // 2 + 3 + 3 steps before the update check; 4 + 3 + 5 + 30 after it.
    EXPECT_EQ(position, 8);
    // 8 + 4 + 3 + 5 + 30 = 50. The later steps are constants written here, not read from the bar,
    // so changing the worker's progress steps means changing these numbers too.
    EXPECT_EQ(position + 4 + 3 + 5 + 30, maximum);
}

// ---- The splash picture ----

TEST(SplashTest, ThePictureIsMadeOnceAndFreedWithTheSplash)
{
    LoadShellResources(GetModuleHandleW(nullptr));
    RegisterOrvelProgressBar();
    CreateSplash();
    ASSERT_NE(g_Splash.window, nullptr);
    // Kept as a local copy, both to notice a picture made anew during repaints and to ask about
    // the handle after the splash is gone.
    const HBITMAP picture = g_Splash.picture;
    ASSERT_NE(picture, nullptr) << "the splash picture is linked in and painted at creation";
    ASSERT_NE(g_SplashBitmap.Bitmap(), nullptr);
    for (int i = 0; i < 20; ++i) {
        // Invalidating marks the whole window, and UpdateWindow then paints it at once, without a
        // message loop.
        InvalidateRect(g_Splash.window, nullptr, TRUE);
        UpdateWindow(g_Splash.window);
        EXPECT_EQ(g_Splash.picture, picture);
    }
    // A new status text goes through its own paint function, which must reuse the picture as well.
    g_Splash.status = L"Loading... (Checking for updates)";
    PaintSplashStatus(g_Splash.window);
    EXPECT_EQ(g_Splash.picture, picture);
    SaveScreenshot(L"splash.png");
    DestroySplash();
    // GetObjectType answers 0 for a handle that no longer names a GDI object.
    EXPECT_EQ(GetObjectType(picture), 0u) << "freed with the window";
    EXPECT_EQ(g_SplashBitmap.Bitmap(), nullptr);
}

TEST(SplashTest, TheLogoAndSplashPicturesLoadFromTheResources)
{
    CGdiPlusBitmapResource logo;
    ASSERT_TRUE(logo.Load(IDR_ORVEL_LOGO, GetModuleHandleW(nullptr)));
    EXPECT_EQ(logo.Bitmap()->GetWidth(), 120u);
    EXPECT_EQ(logo.Bitmap()->GetHeight(), 60u);
    // The GDI bitmap is separate from the one the resource object holds, and the test deletes it
    // itself.
    const HBITMAP made = logo.MakeGdiBitmap();
    ASSERT_NE(made, nullptr);
    DeleteObject(made);
    // No picture has this id. The failed load must also drop the logo loaded before, so that no
    // stale bitmap is left behind.
    EXPECT_FALSE(logo.Load(4711, GetModuleHandleW(nullptr)));
    EXPECT_EQ(logo.Bitmap(), nullptr);
}

// ---- Options at start-up ----

class StartupOptionsTest : public ::testing::Test {
protected:
    // Writes options with known values and keeps the file's bytes as the reference. The load at
    // the end proves the file readable before a test blocks or damages it.
    void SetUp() override
    {
        g_Options.dailyBackup = 0;
        g_Options.scheduleTime.wHour = 7;
        g_Options.save();
        userFile_ = FileBytes(OptionsFile());
        ASSERT_FALSE(userFile_.empty());
        ASSERT_EQ(g_Options.load(), 1);
    }
    // Puts the two changed fields back to the values of a fresh XOptions and saves, which also
    // replaces a file that a test has damaged.
    void TearDown() override
    {
        XOptions defaults;
        g_Options.dailyBackup = defaults.dailyBackup;
        g_Options.scheduleTime = defaults.scheduleTime;
        g_Options.save();
    }
    std::string userFile_;
};

TEST_F(StartupOptionsTest, AFileHeldByAnotherProgramIsNeverOverwritten)
{
    // A share mode of 0 makes other attempts to open the file fail until this handle is closed.
    const HANDLE held =
        CreateFileW(OptionsFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    LoadStartupOptions(500);
    // Unread options are marked as not savable; the Exit further down depends on this to leave the
    // file alone.
    EXPECT_FALSE(StartupOptionsSavable());
    // Must come before the comparison: the exclusive handle would block FileBytes too, which would
    // then return an empty string.
    CloseHandle(held);
    EXPECT_EQ(FileBytes(OptionsFile()), userFile_) << "the user's options are still there";

    // The other program has let go; the user ends this one with "Exit", which saves the options
    // in memory: defaults standing in for an unread file must not replace it now either.
    LoadShellResources(GetModuleHandleW(nullptr));
    RegisterMainClasses(GetModuleHandleW(nullptr));
    const HWND main = CreateWindowExW(0, g_MainClassName.c_str(), L"Orvel Backup", WS_POPUP, 0, 0, 700, 600, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(main, nullptr);
    g_MainWindow = main;
    // 116 is the Exit button's id and 0x0202 the notification code sent with it. SendMessageW
    // returns after the handler has finished, so the window can be checked straight away.
    SendMessageW(main, WM_COMMAND, MAKEWPARAM(116, 0x0202), 0);
    EXPECT_FALSE(IsWindow(main)) << "Exit ended the program";
    MSG message = {};
    // Discards what the window's end left queued, so that a quit message does not reach the next
    // test on this thread.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    EXPECT_EQ(FileBytes(OptionsFile()), userFile_) << "Exit kept the user's options";
}

TEST_F(StartupOptionsTest, AFileReleasedWithinTheRetriesIsRead)
{
    const HANDLE held =
        CreateFileW(OptionsFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Memory now says 1 while the file says 0, so a 0 after the load can only have come from the
    // file.
    g_Options.dailyBackup = 1;
    // The release needs a thread of its own because LoadStartupOptions keeps this one busy while
    // it retries.
    std::thread release([held] {
        Sleep(600);
        CloseHandle(held);
    });
    LoadStartupOptions(5000);
    // Joined before the checks, so that the handle is closed and FileBytes can open the file.
    release.join();
    EXPECT_TRUE(StartupOptionsSavable());
    EXPECT_EQ(g_Options.dailyBackup, 0) << "the user's value was read";
    EXPECT_EQ(FileBytes(OptionsFile()), userFile_);
}

TEST_F(StartupOptionsTest, ACorruptOrMissingFileIsReplacedByTheDefaults)
{
    for (const char* damage : {"corrupt", "missing", "not options"}) {
        SCOPED_TRACE(damage);
        // The third kind is a well-formed archive whose text does not start with the options tag.
        // Its length of 9 is the eight characters of "<OTHER>\n" and the closing null.
        if (std::string(damage) == "missing")
            DeleteFileW(OptionsFile().c_str());
        else if (std::string(damage) == "corrupt")
            WriteFile(OptionsFile(), "garbage, not an archive");
        else
            WriteConfigArchive(OptionsFile(), "<OTHER>\n", 9, kConfigWriteLimit, kOptionsArchiveRoom,
                               kArchivePassword);
        LoadStartupOptions(500);
        // Unlike a file that is merely held, a damaged or missing one has nothing to preserve, so
        // saving stays allowed.
        EXPECT_TRUE(StartupOptionsSavable());
        const ConfigRead read = ReadConfigArchive(OptionsFile(), kConfigReadLimit, kArchivePassword);
        EXPECT_EQ(read.outcome, ConfigOutcome::Text);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // "starts with" test.
        EXPECT_EQ(read.text.rfind("<OPTIONSINFO>", 0), 0u) << "defaults written";
    }
}

// ---- The main window ----

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadShellResources(GetModuleHandleW(nullptr));
        RegisterMainClasses(GetModuleHandleW(nullptr));
        main_ = CreateWindowExW(WS_EX_LAYERED, g_MainClassName.c_str(), L"Orvel Backup", WS_POPUP | WS_VISIBLE, 50,
                                50, 700, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(main_, nullptr);
        g_MainWindow = main_;
    }
    void TearDown() override
    {
        // One of the tests destroys the window itself, so it may already be gone here.
        if (IsWindow(main_))
            DestroyWindow(main_);
        // The main window's end posts the quit message: take it off this thread's queue.
        MSG message = {};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            if (message.message != WM_QUIT)
                DispatchMessageW(&message);
    }
    HWND main_ = nullptr;
};

TEST_F(MainWindowTest, RepaintsLeakNoDrawingObjects)
{
    ASSERT_NE(g_SharedDrawingContext, nullptr) << "made by the main window";
    // One paint before counting puts objects that are made once and then kept into the baseline.
    InvalidateRect(main_, nullptr, TRUE);
    UpdateWindow(main_);
    const int before = CountFreeBrushes();
    // Repeating the paint makes even a single object lost per repaint add up.
    for (int i = 0; i < 200; ++i) {
        InvalidateRect(main_, nullptr, TRUE);
        UpdateWindow(main_);
    }
    EXPECT_EQ(CountFreeBrushes(), before);
}

TEST_F(MainWindowTest, ItsEndFreesTheContextAndEndsTheLoop)
{
    DestroyWindow(main_);
    EXPECT_EQ(g_SharedDrawingContext, nullptr);
    EXPECT_EQ(g_MainWindow.load(), nullptr);
    MSG message = {};
    bool quit = false;
    // PeekMessageW returns true for WM_QUIT too, unlike GetMessageW, so the loop goes on until the
    // queue is empty and quit remembers whether it was seen.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        quit = quit || message.message == WM_QUIT;
    EXPECT_TRUE(quit);
}

// ---- The whole start-up in the process ----

TEST(InitInstanceTest, WindowsComeUpAfterAFailingStartupStep)
{
    LoadShellResources(GetModuleHandleW(nullptr));
    RegisterMainClasses(GetModuleHandleW(nullptr));
    StartupSteps steps = QuietSteps();
    steps.login = [] { throw std::runtime_error("no network"); };
    SetStartupSteps(steps);
    LogCapture capture(WorkingDirectory() + L"\\init-instance.log");
    ASSERT_TRUE(InitInstance(GetModuleHandleW(nullptr)));
    const std::vector<std::string> lines = capture.Finish();
    // This test has no fixture to do it, so it puts the default steps back itself.
    SetStartupSteps(StartupSteps());
    EXPECT_TRUE(AnyLineHas(lines, "StartupThread", "C Exception"));
    EXPECT_TRUE(AnyLineHas(lines, "InitInstance", "Application Initialized"));
    const HWND main = g_MainWindow.load();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(FindWindowW(L"ORVELBACKUP", nullptr), main);
    EXPECT_NE(GetDlgItem(main, 116), nullptr) << "the Exit button";
    // Handles messages for a while so that the windows are drawn before the screenshot.
    PumpFor(300);
    SaveScreenshot(L"init-instance.png");
    DestroyWindow(g_FrameWindow.load());
    EXPECT_EQ(g_MainWindow.load(), nullptr) << "the main window goes with its frame";
    MSG message = {};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// With automatic login on and the repository's drive gone, the program comes up on its Login page
// and its status line says why it was not logged in; with automatic login off, it says nothing of
// a login.
TEST(InitInstanceTest, AnAutomaticLoginThatFailsAtStartSaysWhy)
{
    LoadShellResources(GetModuleHandleW(nullptr));
    RegisterMainClasses(GetModuleHandleW(nullptr));
    const std::wstring drive = UnusedDriveLetter();
    ASSERT_FALSE(drive.empty()) << "no free drive letter";
    const std::string repository = std::string(drive.begin(), drive.end()) + "\\";
    // Both configuration files are overwritten below; their bytes are kept so that they can be
    // written back at the end.
    const std::string savedOptions = FileBytes(OptionsFile());
    const std::wstring userFile = WorkingDirectory() + L"\\User.cfg";
    const std::string savedUser = FileBytes(userFile);
    for (const uint8_t autoLogin : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(autoLogin ? "automatic login" : "no automatic login");
        g_Options.autoLogin = autoLogin;
        g_Options.autoLoginShown = autoLogin;
        g_Options.dailyBackup = 0;
        g_Options.autoUpdate = 0;
        // A nonzero result means the options were saved; without that, the start would not be
        // tested with the values set above.
        ASSERT_NE(g_Options.save(), 0);
        g_User.name = "STARTER";
        g_User.password = "Pa55word";
        g_User.repositoryText = repository;
        g_User.repositories = {repository};
        g_User.repositoryKeys = {""};
        g_User.loggedIn = 0;
        ASSERT_NE(g_User.save(), 0);
        StartupSteps steps = QuietSteps();
        steps.login = nullptr; // the program's own automatic login
        SetStartupSteps(steps);
        ASSERT_TRUE(InitInstance(GetModuleHandleW(nullptr)));
        SetStartupSteps(StartupSteps());
        // The failed login's words come from the start's own thread: on a busy machine they reach
        // the status line well after the windows are up.
        if (autoLogin)
            PumpUntil([] { return StatusLineText().find(L"login") != std::wstring::npos; }, 60000);
        else
            PumpFor(300);
        EXPECT_EQ(g_User.loggedIn, 0);
        EXPECT_TRUE(IsWindowVisible(g_Pages.login)) << "the Login page";
        const std::wstring status = StatusLineText();
        if (autoLogin)
            EXPECT_EQ(status, L"Automatic login did not log in: " + drive + L"\\: Repository Not Available.")
                << std::string(status.begin(), status.end());
        else
            EXPECT_EQ(status.find(L"login"), std::wstring::npos) << std::string(status.begin(), status.end());
        SaveScreenshot(autoLogin ? L"auto-login-failed.png" : L"no-auto-login.png");
        // The first pass must leave no windows behind, because InitInstance creates them again in
        // the second.
        DestroyWindow(g_FrameWindow.load());
        MSG message = {};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    WriteFile(OptionsFile(), savedOptions);
    WriteFile(userFile, savedUser);
    g_Options.autoLogin = 0;
    g_User.loggedIn = 0;
}

// An update installed at start-up that replaced a file in use restarts the program; when that
// restart fails, the windows come up all the same, so the user is never left with nothing.
TEST(InitInstanceTest, TheRestartAfterAnUpdateEndsTheStartOrTheWindowsComeUp)
{
    LoadShellResources(GetModuleHandleW(nullptr));
    RegisterMainClasses(GetModuleHandleW(nullptr));
    StartupSteps steps = QuietSteps();
    // Stands in for an update that replaced a file in use: the flag is all that the start gets to
    // see of it.
    steps.checkUpdate = [] { g_UpdateRestart = 1; };
    SetStartupSteps(steps);
    for (const bool starts : {true, false}) {
        SCOPED_TRACE(starts ? "the new process starts" : "the new process does not start");
        std::vector<std::wstring> started;
        // Records the command instead of launching anything, and its result decides whether the
        // start believes that a new process is running.
        SetProcessStarter([&](std::wstring& command, DWORD& error) {
            started.push_back(command);
            error = ERROR_ACCESS_DENIED;
            return starts;
        });
        // False means this process should end because the new one takes over; true means its own
        // windows are up.
        EXPECT_EQ(InitInstance(GetModuleHandleW(nullptr)), !starts);
        SetProcessStarter(nullptr);
        // The flag is global, so it is cleared after the start; the next pass sets it again
        // through its update step.
        g_UpdateRestart = 0;
        ASSERT_EQ(started.size(), 1u);
        // The switch is in upper case with a space before it, the form that ReadCommandSwitches
        // recognises in the new process.
        EXPECT_NE(started[0].find(L" -RESTART"), std::wstring::npos);
        const HWND main = g_MainWindow.load();
        if (starts) {
            EXPECT_EQ(main, nullptr) << "the restarted program takes over";
            continue;
        }
        ASSERT_NE(main, nullptr) << "the windows come up";
        EXPECT_NE(GetDlgItem(main, 116), nullptr) << "the Exit button";
        PumpFor(200);
        SaveScreenshot(L"restart-failed.png");
        DestroyWindow(g_FrameWindow.load());
        MSG message = {};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    SetStartupSteps(StartupSteps());
}

} // namespace
