/*
 * Builds the program's frame, main window, buttons, orbs and pages on the test's thread, sends
 * them the commands a user would cause, and reads the outcome back from the controls, the files
 * and the shared globals. Work that other threads or the windows themselves post is carried out
 * while the test thread pumps, so checks on it follow PumpFor or PumpUntil. Options, user,
 * inventory and page handles are global, so the fixture resets them around each test. The end of a
 * process under a running job is tried in a child process, whose exit code and files are then
 * examined.
 */
#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XEvent.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/MarkupLayout.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelOrb.h"
#include "Forms/Options/OptionsFrame.h"
#include "Forms/Dialogs/OrvelCoolHelp.h"
#include "Forms/Shell/HelpTexts.h"
#include "Forms/Shell/MainWindow.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/ProcessEnd.h"
#include "Forms/Shell/RegisterMainClasses.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellResources.h"
#include "Forms/Pages/ActivityLogPage.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellState.h"
#include "tests/support/RecordingDialogs.h"
#include "Platform/RawDevice.h"
#include "Forms/Shell/TrayIcon.h"
#include "Class/JobState.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/FreeBrushes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The answer the next three-way questions get from the dialog double.
void ScriptThreeWay(int answer)
{
    DialogScript script;
    // Queued four times, so a path that asks more than once gets the same answer each time. In the
    // exit question 0 cancels, 1 is the first choice and 2 the second.
    script.threeWay.assign(4, answer);
    ScriptDialogs(script);
}

// The buttons a page switch highlights or locks. Exit (116) stands in the same row but leads to no
// page, so it is left out.
constexpr int kNavigation[] = {107, 108, 114, 115, 119};

// A missing file reads as an empty string, the same as an empty file.
std::string FileBytes(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Tests write a marker text into this file and later look whether it is still there: a changed
// content shows that the options were saved.
std::wstring OptionsFile()
{
    return WorkingDirectory() + L"\\Options.cfg";
}

// Takes what is queued off this thread, the quit message of a main window's end included.
void DrainQueue()
{
    MSG message = {};
    // A quit message left in the queue would end the next message loop on this thread, and with it
    // a later test's pumping, so it is removed but not dispatched.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message != WM_QUIT)
            DispatchMessageW(&message);
}

// Gives x, y, width and height in the four fields, not the right and bottom edges. A child from
// 585 to 605 has 20 in its right field, which matches the way the expected tables are written.
RECT RectIn(HWND parent, HWND child)
{
    RECT place = {};
    GetWindowRect(child, &place);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&place), 2);
    return RECT{place.left, place.top, place.right - place.left, place.bottom - place.top};
}

// Compares the fields as they are, so both sides must be of the same kind: either edges, as from
// GetWindowRect, or sizes, as from RectIn.
bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::wstring Describe(const RECT& r)
{
    return L"(" + std::to_wstring(r.left) + L", " + std::to_wstring(r.top) + L", " + std::to_wstring(r.right) +
           L", " + std::to_wstring(r.bottom) + L")";
}

// The shell's windows as the start-up builds them, without the start-up work: the frame, the main
// window with its orbs, navigation buttons and help tab, and the stand-in pages.
class ShellWindowsTest : public ::testing::Test {
protected:
    // Resources and window classes come first because the windows are made from them. The main
    // window is a popup owned by the frame, so the frame has to exist before it and takes it along
    // when destroyed. Both handles are stored in the globals before the controls are made.
    void SetUp() override
    {
        LoadShellResources(GetModuleHandleW(nullptr));
        RegisterMainClasses(GetModuleHandleW(nullptr));
        RegisterControlClasses();
        RegisterCoolHelp();
        g_WindowHidden = 0;
        g_ExitDone = 0;
        g_Options.dailyBackup = 0;
        g_Options.autoLogin = 0;
        g_User.loggedIn = 0;
        ScriptDialogs(DialogScript());
        // Not layered: Wine takes seconds to destroy a shown layered window, and what is tested here
        // does not depend on it.
        frame_ = CreateWindowExW(0, L"ORVEL_TRANSPARENT", L"Orvel Backup",
                                 WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 60, 40, 700, 600, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        // A failed assertion here keeps the test's body from running, so the tests can use frame_
        // and main_ unchecked.
        ASSERT_NE(frame_, nullptr) << "windows need a display (DISPLAY)";
        g_FrameWindow = frame_;
        main_ = CreateWindowExW(0, g_MainClassName.c_str(), L"Orvel Backup", WS_POPUP | WS_CLIPCHILDREN,
                                60, 40, 700, 600, frame_, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(main_, nullptr);
        g_MainWindow = main_;
        MakeControls();
        ShowWindow(frame_, SW_SHOW);
        ShowWindow(main_, SW_SHOW);
        // Lets the messages of the first showing run before a test begins to count or compare.
        PumpFor(100);
    }

    // The exit tests may have destroyed the windows already, hence the IsWindow check. Destroying
    // the frame also destroys the main window it owns and the controls in it. The queue is drained
    // last because the main window's end leaves a quit message.
    void TearDown() override
    {
        g_CoolHelp.Close();
        if (IsWindow(frame_))
            DestroyWindow(frame_);

        g_FrameWindow = nullptr;
        g_Pages = ShellPages();
        ScriptDialogs(DialogScript());
        ReplaceInventory(std::make_shared<XInventory>());
        g_WindowHidden = 0;
        DrainQueue();
    }

    void MakeControls()
    {
        // Read here, after the main window was made: making that window sets up the shared drawing
        // context which the orbs and buttons are given.
        const HDC context = g_SharedDrawingContext;
        // Places are x, y, width and height. They are starting places: orb 154 begins at x 585,
        // and LayoutMainWindow(700, 600) puts it at 595.
        const struct {
            int id;
            RECT place;
            const wchar_t* caption;
        } orbs[] = {{154, {585, 32, 20, 20}, L"."},
                    {150, {610, 32, 20, 20}, L"-"},
                    {151, {635, 32, 20, 20}, L"+"},
                    {152, {660, 32, 20, 20}, L"X"},
                    {153, {13, 32, 20, 20}, L"O"}};
        for (const auto& orb : orbs)
            orbs_[orb.id] = CreateOrvelOrb(main_, orb.id, orb.place, orb.caption, 0xff5a5a5a, 0xff828282, L"", context);
        const wchar_t* captions[] = {L"Home", L"Full\r\nBackup", L"Restore\r\nExplorer", L"Options", L"Activity\r\nLog",
                                     L"Exit"};
        // Parallel to the captions: the id and the caption at the same index belong to one button,
        // so the two lists must be changed together.
        const int ids[] = {107, 108, 114, 115, 119, 116};
        // Buttons are 64 wide and start 74 apart, which leaves a gap of 10: the first is at 140,
        // the second at 214, the sixth at 510.
        for (int i = 0; i < 6; ++i)
            CreateOrvelButton(main_, ids[i], RECT{140 + 74 * i, 60, 64, 50}, captions[i], 0xff191919, 0xff5a5a5a,
                              context);
        // The help tab is a tall, narrow button, and the line feeds in its caption set the letters
        // one below the other.
        SetButtonAlign(CreateOrvelButton(main_, 120, RECT{650, 200, 34, 200}, L">\nH\nE\nL\nP\n>", 0xff191919,
                                         0xff5a5a5a, context),
                       1);
        CreateLoginWindow(main_);
        CreateHomeWindow(main_);
        CreateProgressWindow(main_);
        CreateExplorerWindow(main_);
        CreateActivityLogWindow(main_);
        CreateSummaryWindow(main_);
        CreateOptionsWindow(main_);
    }

    ButtonState Button(int id) { return ButtonStateOf(GetDlgItem(main_, id)); }

    // Returned as a set, so a comparison notices a button highlighted by mistake as well as one
    // that is missing.
    std::set<int> Selected()
    {
        std::set<int> ids;
        for (const int id : kNavigation)
            if (Button(id).selected)
                ids.insert(id);
        return ids;
    }

    // The counterpart of Selected for the lock that the Progress and Summary pages put on the
    // other navigation buttons.
    std::set<int> Disabled()
    {
        std::set<int> ids;
        for (const int id : kNavigation)
            if (Button(id).disabled)
                ids.insert(id);
        return ids;
    }

    // The pages shown, by name.
    std::set<std::wstring> ShownPages()
    {
        // IsWindowVisible also looks at the parents, so the result is empty while the main window
        // is hidden, whatever page is current.
        const std::pair<const wchar_t*, HWND> pages[] = {
            {L"Login", g_Pages.login},         {L"Home", g_Pages.home},
            {L"Progress", g_Pages.progress},   {L"RestoreExplorer", g_Pages.explorer},
            {L"ActivityLog", g_Pages.activityLog}, {L"Summary", g_Pages.summary},
            {L"Options", g_Pages.options}};
        std::set<std::wstring> shown;
        for (const auto& [name, window] : pages)
            if (IsWindowVisible(window))
                shown.insert(name);
        return shown;
    }

    // The message is sent, not posted, so the handler has finished when this returns. Effects the
    // handler itself posts still need pumping.
    void Command(int id, WORD code) { SendMessageW(main_, WM_COMMAND, MAKEWPARAM(id, code), 0); }

    HWND frame_ = nullptr;
    HWND main_ = nullptr;
    // Ordered by id, so two walks over it meet the orbs in the same order. ShowPanelTable relies
    // on this when it matches the earlier states by index.
    std::map<int, HWND> orbs_;
};

// ---- Page switching ----

struct SwitchCall {
    Page page;
    int32_t id;
    int32_t key;
    bool force;
};

// One row of the switch table: the calls that lead to the starting state, the call under test, and
// the state expected after it.
struct SwitchCase {
    const char* name;
    std::vector<SwitchCall> before;
    SwitchCall call;
    std::set<int> selected;
    std::set<int> disabled;
    const wchar_t* shown;
    // The slot whose text is the current help text afterwards; -1: the text before the call stays.
    int helpSlot;
    // Whether the call under test itself wrote the options file. Saves made by the calls before it
    // do not count.
    bool optionsSaved;
    int32_t current;
};

const SwitchCall kHome{Page::Home, 107, 107, false};
const SwitchCall kProgress{Page::Progress, 108, 108, false};
const SwitchCall kOptions{Page::Options, 115, 115, false};
const SwitchCall kLogin{Page::Login, 0, 3000, false};

// Two rules show in the rows. A call with the current id does nothing unless forced, which is why
// Summary, sharing 108 with Progress, is forced. Saving depends on the page being left: Options to
// Home saves, Home to Options does not. For example Home and then Progress gives 108 highlighted,
// 107, 114, 115 and 119 locked, and the text of slot 1.
const SwitchCase kSwitchCases[] = {
    {"first switch from -1", {}, kHome, {107}, {}, L"Home", 0, false, 107},
    {"same id unforced does nothing", {kHome}, kHome, {107}, {}, L"Home", -1, false, 107},
    {"same id forced runs the whole switch", {kHome}, {Page::Home, 107, 107, true}, {107}, {}, L"Home", 0, false, 107},
    {"108 locks the other navigation", {kHome}, kProgress, {108}, {107, 114, 115, 119}, L"Progress", 1, false, 108},
    {"the summary keeps 108", {kProgress}, {Page::Summary, 108, 15000, true}, {108}, {107, 114, 115, 119},
     L"Summary", 5, false, 108},
    {"leaving Options saves", {kOptions}, kHome, {107}, {}, L"Home", 0, true, 107},
    {"Options to Options forced saves", {kOptions}, {Page::Options, 115, 115, true}, {115}, {}, L"Options", 3, true,
     115},
    {"entering Options saves nothing", {kHome}, kOptions, {115}, {}, L"Options", 3, false, 115},
    {"Login highlights nothing", {kHome}, kLogin, {}, {}, L"Login", 4, false, 0},
    {"leaving Login clears no orb", {kLogin}, {Page::RestoreExplorer, 114, 114, false}, {114}, {},
     L"RestoreExplorer", 2, false, 114},
    {"activity log", {kHome}, {Page::ActivityLog, 119, 119, false}, {119}, {}, L"ActivityLog", 15, false, 119},
    {"an unknown key leaves the help text", {kHome}, {Page::Home, 107, 4711, true}, {107}, {}, L"Home", -1, false,
     107},
};

TEST_F(ShellWindowsTest, ShowPanelTable)
{
    for (const SwitchCase& test : kSwitchCases) {
        SCOPED_TRACE(test.name);
        // Each case starts as after the main window was made: no page shown yet.
        ForgetCurrentPage();
        // The case before may have left 108 highlighted and four buttons locked. Buttons and pages
        // are put back by hand so that the rows do not depend on their order.
        for (const int id : kNavigation) {
            SetButtonSelected(GetDlgItem(main_, id), 0);
            SetButtonDisabled(GetDlgItem(main_, id), 0);
        }
        for (const HWND page : {g_Pages.login, g_Pages.home, g_Pages.progress, g_Pages.explorer, g_Pages.activityLog,
                                g_Pages.summary, g_Pages.options})
            ShowWindow(page, SW_HIDE);
        for (const SwitchCall& call : test.before)
            ShowPanel(call.page, call.id, call.key, call.force);
        // Set after the preparing calls, so that a text still standing at the end proves that the
        // call under test left the help alone.
        ShowContextHelp(L"before the call");
        // Page switches must leave the orbs' captions and colours as they were, so these are kept
        // for comparison.
        std::vector<OrbState> orbsBefore;
        for (const auto& entry : orbs_)
            orbsBefore.push_back(OrbStateOf(entry.second));
        // Written after the preparing calls as well. The row that goes from Options to Home
        // changes this text, the row that enters Options leaves it.
        WriteBytes(OptionsFile(), "not yet saved");
        // True is expected for each row, including the one where the same id is asked for unforced
        // and nothing happens.
        EXPECT_TRUE(ShowPanel(test.call.page, test.call.id, test.call.key, test.call.force));
        PumpFor(30);

        EXPECT_EQ(Selected(), test.selected);
        EXPECT_EQ(Disabled(), test.disabled);
        EXPECT_EQ(ShownPages(), std::set<std::wstring>{test.shown});
        // In rows with -1 the marker text must still stand, otherwise the text of the named slot
        // must have replaced it.
        if (test.helpSlot < 0) {
            EXPECT_EQ(CurrentHelpText(), L"before the call");
        } else {
            EXPECT_EQ(CurrentHelpText(), PageHelpText(test.helpSlot));
        }
        EXPECT_EQ(FileBytes(OptionsFile()) != "not yet saved", test.optionsSaved);
        EXPECT_EQ(CurrentPageId(), test.current);
        size_t i = 0;
        for (const auto& entry : orbs_) {
            const OrbState now = OrbStateOf(entry.second);
            EXPECT_EQ(now.caption, orbsBefore[i].caption) << entry.first;
            EXPECT_EQ(now.colour, orbsBefore[i].colour) << entry.first;
            ++i;
        }
    }
    // The last row left the marker in the options file. Saving puts real options back for the
    // tests that follow.
    g_Options.save();
}

TEST_F(ShellWindowsTest, ASwitchFromAJobThreadWaitsForThePump)
{
    ShowPanel(Page::Home, 107, 107, false);
    // A plain bool is enough, since join makes the job's write visible before this thread reads
    // it.
    bool answered = false;
    std::thread job([&] { answered = ShowPanel(Page::Progress, 108, 108, false); });
    // This thread does not pump while the job switches: the call must not wait for it.
    job.join();
    EXPECT_TRUE(answered);
    // The answer true means that the switch was accepted. The page itself changes once this thread
    // handles its messages, which the next check waits for.
    EXPECT_EQ(CurrentPageId(), 107) << "not switched before the pump";
    EXPECT_TRUE(PumpUntil([] { return CurrentPageId() == 108; }));
    EXPECT_EQ(ShownPages(), std::set<std::wstring>{L"Progress"});
    EXPECT_EQ(Selected(), std::set<int>{108});
    EXPECT_EQ(Disabled(), (std::set<int>{107, 114, 115, 119}));
}

// Where the frame was asked for its picture: each context's window and origin.
struct FramePrint {
    HWND window;
    POINT origin;
};
// Global because a window procedure has a fixed signature and can't be handed a list to fill.
std::vector<FramePrint> g_framePrints;
// The frame's own procedure, kept so that the recorder can pass messages on and the test can put
// it back.
WNDPROC g_frameProcedure = nullptr;

// Notes the target window and the viewport origin before passing the message on, as the frame's
// own procedure might move the origin while drawing. All messages go through, so the frame behaves
// as usual during the recording.
LRESULT CALLBACK RecordFramePrints(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PRINTCLIENT) {
        const HDC context = reinterpret_cast<HDC>(wParam);
        POINT origin = {};
        GetViewportOrgEx(context, &origin);
        g_framePrints.push_back(FramePrint{WindowFromDC(context), origin});
    }
    return CallWindowProcW(g_frameProcedure, window, message, wParam, lParam);
}

// Where the main window's see-through colour is a hole in its shape (Wine), the page a switch hides
// is first covered with the frame's picture: the new page's holes show the frame, never the old
// page's texts. The page shown is not covered.
TEST_F(ShellWindowsTest, ASwitchFirstCoversTheLeavingPageWithTheFramesPicture)
{
    // The covering applies where the main window has a see-through colour and Wine is the
    // platform. The test sets up both by itself, and keeps the plain style to restore it later.
    const LONG_PTR plain = GetWindowLongPtrW(main_, GWL_EXSTYLE);
    SetWindowLongPtrW(main_, GWL_EXSTYLE, plain | WS_EX_LAYERED);
    SetLayeredWindowAttributes(main_, kMainColourKey, 0, LWA_COLORKEY);
    RawDevice::OverrideWine(true);
    // Home is shown before the recorder is installed, so that pictures taken for this first switch
    // are not among those counted.
    ShowPanel(Page::Home, 107, 107, false);
    PumpFor(30);
    g_frameProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(frame_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordFramePrints)));
    g_framePrints.clear();
    ShowPanel(Page::Progress, 108, 108, false);
    PumpFor(30);
    // Copied before the frame gets its own procedure back, which fixes the list to what the switch
    // caused. Procedure, platform override and window style are then restored ahead of the checks.
    const std::vector<FramePrint> prints = g_framePrints;
    SetWindowLongPtrW(frame_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_frameProcedure));
    RawDevice::OverrideWine(std::nullopt);
    SetWindowLongPtrW(main_, GWL_EXSTYLE, plain);

    // (The progress page's labels that took new texts for the switch are covered too.)
    auto printedFor = [&](HWND window) {
        POINT origin = {0, 0};
        MapWindowPoints(window, frame_, &origin, 1);
        // To draw the frame's picture into a page, the origin is shifted by the page's place in
        // the frame. For a page whose corner lies at (10, 130) in the frame, the print must have
        // the origin (-10, -130), so that the frame's point (10, 130) falls on the page's corner.
        // A print into the right window with another origin does not count.
        return std::count_if(prints.begin(), prints.end(), [&](const FramePrint& print) {
            return print.window == window && print.origin.x == -origin.x && print.origin.y == -origin.y;
        });
    };
    // Exactly one: the leaving page is covered once and not repeatedly.
    EXPECT_EQ(printedFor(g_Pages.home), 1);
    EXPECT_EQ(printedFor(g_Pages.progress), 0);
    EXPECT_EQ(ShownPages(), std::set<std::wstring>{L"Progress"});
}

TEST_F(ShellWindowsTest, TheOpenHelpPanelGetsEachPagesText)
{
    ShowPanel(Page::Home, 107, 107, false);
    // Button 120 toggles the panel: the first click opens it, the second one below closes it.
    Command(120, CN_CLICK);
    ASSERT_TRUE(g_CoolHelp.IsOpen());
    EXPECT_EQ(CoolHelpPaneText(), PageHelpText(kHelpHome)) << "opens on the current text";
    ShowPanel(Page::Options, 115, 115, false);
    // The new text reaches the open panel through messages, so it is pumped for and not read at
    // once.
    EXPECT_TRUE(PumpUntil([] { return CoolHelpPaneText() == PageHelpText(kHelpOptions); }));
    Command(120, CN_CLICK);
    EXPECT_FALSE(g_CoolHelp.IsOpen());
    // The pane handle must be cleared as well, since code that checks it would otherwise use a
    // destroyed window.
    EXPECT_EQ(g_CoolHelp.pane.load(), nullptr);
}

// ---- The login wait ----

class LoginWait {
public:
    LoginWait()
        : thread_([this] {
              answer_ = WaitForLogin();
              done_ = true;
          })
    {
    }
    ~LoginWait()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool Done() const { return done_; }
    bool Answer() const { return answer_; }

private:
    // The thread is declared last on purpose. Members are initialised in the order of declaration,
    // and the thread starts writing to both flags as soon as it is constructed.
    std::atomic<bool> done_{false};
    std::atomic<bool> answer_{false};
    std::thread thread_;
};

TEST_F(ShellWindowsTest, TheLoginWaitAnswersAtOnceWhenLoggedInOrAutomatic)
{
    for (const bool loggedIn : {true, false}) {
        SCOPED_TRACE(loggedIn ? "logged in" : "automatic login");
        // Forced, because the second round finds Home already current and an unforced call would
        // do nothing.
        ShowPanel(Page::Home, 107, 107, true);
        g_User.loggedIn = loggedIn ? 1 : 0;
        // The opposite of loggedIn, so each round has exactly one reason for the wait to answer at
        // once.
        g_Options.autoLogin = loggedIn ? 0 : 1;
        LoginWait wait;
        EXPECT_TRUE(PumpUntil([&] { return wait.Done(); }));
        EXPECT_TRUE(wait.Answer());
        // A switch to the Login page posted by mistake would be carried out here, before the
        // checks that Home stayed.
        PumpFor(50);
        EXPECT_EQ(CurrentPageId(), 107);
        EXPECT_EQ(ShownPages(), std::set<std::wstring>{L"Home"});
    }
}

TEST_F(ShellWindowsTest, TheLoginWaitShowsTheLoginPageAndWaitsForTheEvent)
{
    struct Case {
        const char* name;
        bool loginCurrent;
        bool loggedInBySignal;
    };
    // The last row differs in its start: with the Login page already current, the wait must leave
    // page and help text alone. The answer is expected to follow g_User.loggedIn as it stands when
    // the event comes.
    const Case cases[] = {{"login", false, true}, {"cancel", false, false}, {"login page already current", true, false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        g_User.loggedIn = 0;
        if (test.loginCurrent)
            ShowPanel(Page::Login, 0, 3000, false);
        else
            ShowPanel(Page::Home, 107, 107, true);
        ShowContextHelp(L"before the wait");
        LoginWait wait;
        EXPECT_TRUE(PumpUntil([] { return CurrentPageId() == 0; }));
        // Long enough for a wait that wrongly answers without the event to show itself.
        PumpFor(200);
        EXPECT_FALSE(wait.Done()) << "waits for the login event";
        EXPECT_EQ(ShownPages(), std::set<std::wstring>{L"Login"});
        EXPECT_EQ(CurrentHelpText(), test.loginCurrent ? L"before the wait" : PageHelpText(kHelpLogin))
            << "with the Login page current nothing is switched";
        // The login result (or the page's Cancel) on the user-interface thread.
        g_User.loggedIn = test.loggedInBySignal ? 1 : 0;
        // The login result is stored before the event is set, because the waiting thread goes on
        // at once and forms its answer from it.
        SetEvent(LoginEvent(L"Login"));
        EXPECT_TRUE(PumpUntil([&] { return wait.Done(); }));
        EXPECT_EQ(wait.Answer(), test.loggedInBySignal);
    }
    g_User.loggedIn = 0;
}

// ---- Help texts ----

TEST(HelpTextTest, EverySlotBeginsWithItsHeadingAndUsesKnownTagsOnly)
{
    PageHelpTexts();
    // Indexed by slot, so the order must follow the slot numbers. The empty entry belongs to the
    // unused slot, which is skipped further down.
    const wchar_t* headings[kHelpSlotCount] = {
        L"<Bold><H1>Orvel Backup:</Bold>\n</H1>",
        L"<Bold><H1>Orvel Progress:</Bold>\n</H1>",
        L"<Bold><H1>Orvel Restore Explorer:</Bold>\n</H1>",
        L"<Bold><H1>Orvel Options Page:</Bold>\n\n</H1>",
        L"<Bold><H1>Orvel Login Page:</Bold>\n</H1>",
        L"<Bold><H1>Orvel Summary Page:</Bold>\n</H1>",
        L"<Bold><H1>Orvel Options General Page:</Bold>\n\n</H1>",
        L"",
        L"<Bold><H1>Orvel Options Change Login</Bold>\n\n</H1>",
        L"<Bold><H1>Orvel Options Change Password</Bold>\n\n</H1>",
        L"<Bold><H1>Orvel Options Schedule:</Bold>\n\n</H1>",
        L"<Bold><H1>Orvel Options Backup:</Bold>\n\n</H1>",
        L"<Bold><H1>Orvel Options Restore:</Bold>\n\n</H1>",
        L"<Bold><H1>Orvel Options Exclusions:</Bold>\n\n</H1>",
        L"<Bold><H1>Orvel Options Advanced:</Bold>\n\n</H1>",
        L"<Bold><H1>Orvel Activity Log:</Bold>\n\n</H1>",
    };
    const MarkupMeasure measure = [](const std::wstring& text, MarkupFont font, float x, float y) {
        return MarkupBox{x, y, static_cast<float>(text.size()) * font.points * 0.6f, font.points * 1.5f};
    };
    for (int slot = 0; slot < kHelpSlotCount; ++slot) {
        SCOPED_TRACE(slot);
        const std::wstring text = PageHelpText(slot);
        if (slot == kHelpUnused) {
            EXPECT_TRUE(text.empty());
            continue;
        }
        // rfind with position 0 can match at the very start and nowhere else, so the result 0
        // means that the text begins with the heading.
        EXPECT_EQ(text.rfind(headings[slot], 0), 0u) << "begins with its heading";
        // More than 40 characters have to follow the heading, so that a slot holding nothing but
        // its title fails.
        EXPECT_GT(text.size(), wcslen(headings[slot]) + 40) << "has a body";
        const MarkupLayout layout = LayoutMarkup(text, 16, 260.0f, measure);
        // Tokens the layout did not recognise are listed in dropped, so a misspelt tag in a help
        // text is caught here.
        EXPECT_TRUE(layout.dropped.empty()) << (layout.dropped.empty() ? "" : "dropped a token");
        EXPECT_FALSE(layout.items.empty());
    }
    // One below the first slot and one past the last must give an empty text and not a null
    // pointer.
    EXPECT_STREQ(PageHelpText(-1), L"");
    EXPECT_STREQ(PageHelpText(kHelpSlotCount), L"");
}

// The event log holds the program's starts and exits and the backups between them; a restore writes
// no record there, and the help says so instead of sending the person to look for one.
TEST(HelpTextTest, TheActivityLogsHelpNamesWhatItsLogHolds)
{
    PageHelpTexts();
    const std::wstring text = PageHelpText(kHelpActivityLog);
    EXPECT_NE(text.find(L"the program's starts and exits, and the backups between them"), std::wstring::npos);
    EXPECT_EQ(text.find(L"restores started"), std::wstring::npos);
    EXPECT_NE(text.find(L"Restores are not logged here"), std::wstring::npos);
}

// ---- The main window ----

TEST_F(ShellWindowsTest, TheLayoutFollowsTheClientSize)
{
    struct Size {
        int a;
        int b;
    };
    // Two sizes are needed to tell places that follow the client size from fixed ones: at a single
    // size a constant would pass too.
    for (const Size size : {Size{700, 600}, Size{1000, 780}}) {
        SCOPED_TRACE(size.a);
        LayoutMainWindow(size.a, size.b);
        const int a = size.a;
        const int b = size.b;
        // Given as x, y, width and height, like RectIn's result. At 700 by 600 the Home page is
        // (10, 110, 645, 580) and the help tab (665, 200, 34, 200); at 1000 by 780 the tab moves
        // to (965, 290). Orb 153 keeps its place at the left, while the other four keep their
        // distance from the right edge.
        const std::pair<HWND, RECT> expected[] = {
            {g_Pages.login, {10, 110, a - 55, b - 20}},    {g_Pages.home, {10, 110, a - 55, b - 20}},
            {g_Pages.summary, {10, 110, a - 55, b - 20}},  {g_Pages.options, {10, 110, a - 55, b - 20}},
            {g_Pages.progress, {20, 110, a - 55, b - 50}}, {g_Pages.explorer, {20, 110, a - 55, b - 160}},
            {g_Pages.activityLog, {20, 110, a - 55, b - 160}}, {orbs_[154], {a - 105, 32, 20, 20}},
            {orbs_[150], {a - 80, 32, 20, 20}},            {orbs_[151], {a - 55, 32, 20, 20}},
            {orbs_[152], {a - 30, 32, 20, 20}},            {orbs_[153], {13, 32, 20, 20}},
            {GetDlgItem(main_, 120), {a - 35, (b - 200) / 2, 34, 200}},
        };
        for (const auto& [window, rect] : expected) {
            const RECT actual = RectIn(main_, window);
            EXPECT_TRUE(SameRect(actual, rect)) << Describe(actual).c_str() << " instead of " << Describe(rect).c_str();
        }
    }
}

TEST_F(ShellWindowsTest, TheDrawingContextHasItsBitmapFromTheStart)
{
    // A window made hidden (started with "-MIN") gets no size messages that count.
    TearDown();
    // Set before the window is made, so that its creation already runs in the hidden state.
    g_WindowHidden = 1;
    const HWND main = CreateWindowExW(0, g_MainClassName.c_str(), L"Orvel Backup", WS_POPUP, 0, 0, 700, 600, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(g_SharedDrawingContext, nullptr);
    BITMAP bitmap = {};
    // A new memory context holds a bitmap of 1 by 1, so 700 by 600 proves that one of the window's
    // size was selected into it.
    ASSERT_NE(GetObjectW(GetCurrentObject(g_SharedDrawingContext, OBJ_BITMAP), sizeof(bitmap), &bitmap), 0);
    EXPECT_EQ(bitmap.bmWidth, 700);
    EXPECT_EQ(bitmap.bmHeight, 600);
    DestroyWindow(main);
    g_WindowHidden = 0;
    DrainQueue();
    // Builds the fixture's windows again, since its TearDown runs once more after this body.
    SetUp();
}

TEST_F(ShellWindowsTest, TheMaximiseToggleReturnsTheFrameExactly)
{
    // Place and size differ from the 60, 40, 700, 600 of SetUp, so returning to the starting
    // values would not pass for returning to the previous ones.
    MoveWindow(frame_, 73, 41, 731, 611, TRUE);
    RECT before = {};
    GetWindowRect(frame_, &before);
    // Orb 151 maximises on the first command and restores on the second.
    Command(151, CN_ACTIVATE);
    PumpFor(50);
    EXPECT_TRUE(MainWindowMaximised());
    RECT maximised = {};
    GetWindowRect(frame_, &maximised);
    EXPECT_EQ(maximised.left, 0);
    EXPECT_EQ(maximised.top, 0);
    Command(151, CN_ACTIVATE);
    PumpFor(50);
    EXPECT_FALSE(MainWindowMaximised());
    RECT after = {};
    GetWindowRect(frame_, &after);
    EXPECT_TRUE(SameRect(after, before)) << Describe(after).c_str() << " instead of " << Describe(before).c_str();
}

TEST_F(ShellWindowsTest, ASuspendQueryIsRefusedWhileAJobRuns)
{
    struct Case {
        const char* name;
        bool backup;
        bool restore;
        WPARAM event;
        LRESULT answer;
    };
    // The query is refused for either kind of job. The last row shows that a running job alone is
    // not enough: another power event still gets 0.
    const Case cases[] = {
        {"backup", true, false, PBT_APMQUERYSUSPEND, BROADCAST_QUERY_DENY},
        {"restore", false, true, PBT_APMQUERYSUSPEND, BROADCAST_QUERY_DENY},
        {"idle", false, false, PBT_APMQUERYSUSPEND, 0},
        {"another event during a backup", true, false, PBT_APMRESUMEAUTOMATIC, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new inventory for each row, so no flag from the row before remains. TearDown puts an
        // idle one in its place.
        auto inventory = std::make_shared<XInventory>();
        inventory->backupRunning = test.backup ? 1 : 0;
        inventory->restoreRunning = test.restore ? 1 : 0;
        ReplaceInventory(inventory);
        EXPECT_EQ(SendMessageW(main_, WM_POWERBROADCAST, test.event, 0), test.answer);
    }
}

TEST_F(ShellWindowsTest, TheIconBringsHiddenWindowsBack)
{
    // Orb 154 hides the main window and the frame, and leaves the icon as the way back.
    Command(154, CN_ACTIVATE);
    PumpFor(50);
    EXPECT_EQ(g_WindowHidden.load(), 1);
    EXPECT_FALSE(IsWindowVisible(main_));
    EXPECT_FALSE(IsWindowVisible(frame_));
    // Another icon's message is not ours.
    SendMessageW(main_, WM_TRAY_NOTIFY, kTrayIconId + 1, WM_LBUTTONDOWN);
    EXPECT_FALSE(IsWindowVisible(main_));
    // The first parameter carries the icon's id and the second the mouse message. A press of the
    // left button on our own icon is what brings the windows back.
    SendMessageW(main_, WM_TRAY_NOTIFY, kTrayIconId, WM_LBUTTONDOWN);
    PumpFor(50);
    EXPECT_EQ(g_WindowHidden.load(), 0);
    EXPECT_TRUE(IsWindowVisible(main_));
    EXPECT_TRUE(IsWindowVisible(frame_));
    // Visible is not enough, as a minimised window counts as visible too.
    EXPECT_FALSE(IsIconic(frame_));
}

TEST_F(ShellWindowsTest, ARestartedTaskbarGetsTheIconBack)
{
    KeepTrayIcon(main_);
    // The notification area may take a moment to accept the icon, hence up to 3 seconds of
    // pumping. Without an icon the rest would prove nothing, so the test stops here.
    ASSERT_TRUE(PumpUntil([&] { return TrayIconPresent(main_); }, 3000)) << "the notification area takes icons";
    // A restarted taskbar has none of the old icons and says so.
    RemoveTrayIcon(main_);
    ASSERT_FALSE(TrayIconPresent(main_));
    // The window must answer the taskbar's broadcast by adding its icon again, and do so before
    // the call returns.
    SendMessageW(main_, TaskbarCreatedMessage(), 0, 0);
    EXPECT_TRUE(TrayIconPresent(main_));
    RemoveTrayIcon(main_);
}

// ---- Exit ----

std::string EventLogText()
{
    const std::string bytes = FileBytes(g_Event.StartedPath());
    std::string narrow;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        narrow += bytes[i];
    return narrow;
}

TEST_F(ShellWindowsTest, ExitWithoutAScheduleSavesLogsAndEnds)
{
    // The exit has to replace this marker, which shows below that the options were written.
    WriteBytes(OptionsFile(), "not yet saved");
    LogCapture capture(WorkingDirectory() + L"\\exit.log");
    Command(116, CN_CLICK);
    // Fetched right after the command, so that the search below works on what was logged up to the
    // end of the exit.
    const std::vector<std::string> messages = capture.Messages();
    EXPECT_FALSE(IsWindow(main_));
    EXPECT_TRUE(DialogCalls().empty()) << "nothing asked without a schedule";
    EXPECT_NE(FileBytes(OptionsFile()), "not yet saved");
    bool exitLogged = false;
    for (const std::string& message : messages)
        exitLogged = exitLogged || message.find("Application Exit") != std::string::npos;
    EXPECT_TRUE(exitLogged);
    EXPECT_NE(EventLogText().find("Orvel Backup shutdown"), std::string::npos);
    bool quit = false;
    MSG message = {};
    // Takes the messages off without dispatching them, because the windows are gone and the quit
    // message is all that matters.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        quit = quit || message.message == WM_QUIT;
    EXPECT_TRUE(quit);
}

TEST_F(ShellWindowsTest, ExitWithAScheduleAsksFirst)
{
    g_Options.dailyBackup = 1;
    // Cancel: everything stays.
    ScriptThreeWay(0);
    // Sent directly and not through Command, because the answer counts here: a cancelled exit
    // gives 1.
    EXPECT_EQ(SendMessageW(main_, WM_COMMAND, MAKEWPARAM(116, CN_CLICK), 0), 1);
    ASSERT_EQ(DialogCalls().size(), 1u);
    EXPECT_EQ(DialogCalls()[0], L"AskThreeWay: Exit Orvel Backup|You have backups scheduled.\n\nOrvel Backup needs "
                                L"to be running to Backup your computer.|Exit Anyway|Minimize (TaskTray)");
    EXPECT_TRUE(IsWindowVisible(main_));
    EXPECT_EQ(g_ExitDone.load(), 0);

    // The second choice hides both windows in the notification area.
    ScriptThreeWay(2);
    // Orb 152 must lead to the same question as the Exit button, and command 105 further down as
    // well. Each step takes another route into the exit.
    Command(152, CN_ACTIVATE);
    PumpFor(50);
    EXPECT_TRUE(IsWindow(main_));
    EXPECT_FALSE(IsWindowVisible(main_));
    EXPECT_FALSE(IsWindowVisible(frame_));
    EXPECT_EQ(g_WindowHidden.load(), 1);
    // Brings the windows back, so that the last exit starts from the ordinary shown state.
    SendMessageW(main_, WM_TRAY_NOTIFY, kTrayIconId, WM_LBUTTONDOWN);
    EXPECT_TRUE(IsWindowVisible(main_));

    // The first choice ends the program.
    ScriptThreeWay(1);
    Command(105, 0);
    EXPECT_FALSE(IsWindow(main_));
    EXPECT_EQ(g_ExitDone.load(), 1);
    g_Options.dailyBackup = 0;
}

TEST_F(ShellWindowsTest, ManyPageSwitchesLeakNoDrawingObjects)
{
    // Each of the seven pages once, in an order where no call is skipped: Summary has the same id
    // as Progress before it and is therefore forced.
    const SwitchCall calls[] = {kHome, kProgress, {Page::Summary, 108, 15000, true}, kOptions, kLogin,
                                {Page::RestoreExplorer, 114, 114, false}, {Page::ActivityLog, 119, 119, false}};
    auto round = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const SwitchCall& call = calls[i % 7];
            ShowPanel(call.page, call.id, call.key, call.force);
            // Paints at once and includes the children, so each switch really uses its drawing
            // objects and does not leave the painting to a later, merged update.
            RedrawWindow(main_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        }
        PumpFor(20);
    };
    // Two full rounds first, so that objects made once and then kept exist before the count is
    // taken.
    round(14);
    const int before = CountFreeBrushes();
    // 500 switches are 71 rounds and 3 calls more, so a single brush lost per round would raise
    // the count by about 71. The comparison is exact.
    round(500);
    EXPECT_EQ(CountFreeBrushes(), before);
    SaveScreenshot(L"after-switches.png");
}

// ---- The end of the process under a running job ----

// Destroyed with the process's global objects, which must not happen under a working job.
struct DestructionMark {
    ~DestructionMark()
    {
        if (armed)
            WriteBytes(WorkingDirectory() + L"\\destroyed.txt", "destroyed");
    }
    // Set in the child process alone. In the test program itself the mark is destroyed at a normal
    // exit and must write nothing.
    bool armed = false;
};
// Global, so its destructor would run in the ordinary ending of a process, together with those of
// the other global objects.
DestructionMark g_DestructionMark;

// Runs in a process of its own and plays a program that is told to exit while a backup works. The
// test below starts it by this name and judges it by its exit code and the files it leaves.
ORVEL_TEST_CHILD(ExitDuringBackup)
{
    auto inventory = std::make_shared<XInventory>();
    inventory->backupRunning = 1;
    ReplaceInventory(inventory);
    g_DestructionMark.armed = true;
    // The job keeps working with the process's objects until the process ends.
    std::thread([] {
        for (unsigned i = 0;; ++i) {
            XLOG(LogLevelDetail, L"ExitDuringBackup", L"working %u\n", i);
            Sleep(1);
        }
    }).detach();
    // Gives the job time to be in the middle of its logging when the exit begins.
    Sleep(200);
    // The cleanup comes first, while the job is still logging, and EndProgram then ends the
    // process without waiting for the thread, whose loop has no end.
    ExitCleanup();
    return EndProgram(0);
}

TEST(ProcessEndTest, ExitDuringABackupEndsCleanlyWithTheFinishedEventLog)
{
    const std::wstring folder = WorkingDirectory() + L"\\exit-during-backup";
    // The counts below expect exactly one log, so files from an earlier run have to go first.
    std::filesystem::remove_all(std::filesystem::path(folder));
    std::filesystem::create_directories(std::filesystem::path(folder));
    WriteBytes(folder + L"\\Options.cfg", "");
    // A crash of the working thread during the exit would show as another exit code than 0.
    EXPECT_EQ(RunChild("ExitDuringBackup", folder), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder + L"\\destroyed.txt")))
        << "the global objects stayed while the job worked";
    int finished = 0;
    int started = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder + L"\\AppLog"))) {
        const std::wstring name = entry.path().filename().wstring();
        // The length check comes before compare, whose start position would otherwise wrap around
        // for short names. "-Finished.log" has 13 characters and "-Started.log" has 12, and the
        // numbers must match these endings.
        finished += name.size() > 13 && name.compare(name.size() - 13, 13, L"-Finished.log") == 0;
        started += name.size() > 12 && name.compare(name.size() - 12, 12, L"-Started.log") == 0;
    }
    // One finished log and no started one: the exit completed its event log although the job had
    // not stopped.
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(started, 0);
}

} // namespace

namespace {

// Writes options without the daily schedule in the working folder, for the tests that start the
// program as a user would.
ORVEL_TEST_CHILD(WriteOptionsWithoutSchedule)
{
    g_Options.dailyBackup = 0;
    // The exit code reports the result to whoever started the child: 0 when the file was written,
    // 1 when saving failed.
    return g_Options.save() ? 0 : 1;
}

} // namespace
