#include <gtest/gtest.h>

#include "Class/XOptions.h"
#include "Controls/OrvelLabel.h"
#include "Forms/Dialogs/DialogPortDouble.h"
#include "Forms/Dialogs/FloatingWindow.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Options/ScheduleTime.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/FreeBrushes.h"
#include "tests/support/RecordingDialogs.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace {

// What a person does to a dialog once it is on the screen.
enum class Action { Ok, Cancel, CloseOrb, WmClose, First, Second };

int ControlOf(Action action)
{
    switch (action) {
    case Action::Ok:
        return IDC_CHOOSE_OK;
    case Action::Cancel:
        return IDC_CHOOSE_CANCEL;
    case Action::CloseOrb:
        return IDC_CHOOSE_EXIT;
    case Action::First:
        return IDC_CHOOSE_FIRST;
    case Action::Second:
        return IDC_CHOOSE_SECOND;
    default:
        return IDC_CHOOSE_CANCEL;
    }
}

// A control of the dialog by its id; the orbs (which have none) by their caption, "X" or "O".
HWND ControlIn(HWND dialog, int id)
{
    if (id != IDC_CHOOSE_EXIT && id != IDC_ORB_MENU)
        return GetDlgItem(dialog, id);
    struct Search {
        const wchar_t* caption;
        HWND found;
    } search{id == IDC_CHOOSE_EXIT ? L"X" : L"O", nullptr};
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            auto* wanted = reinterpret_cast<Search*>(data);
            wchar_t name[32] = {};
            wchar_t text[8] = {};
            GetClassNameW(child, name, 32);
            GetWindowTextW(child, text, 8);
            if (lstrcmpW(name, L"OrvelOrb") == 0 && lstrcmpW(text, wanted->caption) == 0) {
                wanted->found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The dialog opened after `previous` once its control `id` is on the screen; null after the time.
HWND WaitForDialog(HWND previous, int id, DWORD timeoutMs = 15000)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        const HWND dialog = g_ChooseDlg.dialog.load();
        if (dialog != nullptr && dialog != previous && IsWindow(dialog) && IsWindowVisible(dialog)) {
            const HWND control = ControlIn(dialog, id);
            if (control != nullptr && IsWindowVisible(control))
                return dialog;
        }
        Sleep(20);
    }
    return nullptr;
}

POINT CentreOf(HWND control)
{
    RECT place = {};
    GetWindowRect(control, &place);
    return POINT{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
}

bool Xdotool(const std::wstring& arguments)
{
    return StartLinuxProgram(L"/usr/bin/xdotool", arguments);
}

std::wstring At(POINT point)
{
    return std::to_wstring(point.x) + L" " + std::to_wstring(point.y);
}

bool ClickControl(HWND dialog, int id)
{
    const HWND control = ControlIn(dialog, id);
    if (control == nullptr)
        return false;
    return Xdotool(L"mousemove " + At(CentreOf(control)) + L" sleep 0.15 click 1");
}

// Does `action` to the next dialog from a thread of its own while the test's thread waits in it.
class Person {
public:
    Person(Action action, std::function<void(HWND)> before = nullptr)
    {
        const HWND previous = g_ChooseDlg.dialog.load();
        thread_ = std::thread([this, action, previous, before] {
            const HWND dialog = WaitForDialog(previous, action == Action::WmClose ? IDC_CHOOSE_EXIT : ControlOf(action));
            found = dialog;
            if (dialog == nullptr)
                return;
            if (before)
                before(dialog);
            if (action == Action::WmClose)
                PostMessageW(GetWindow(dialog, GW_OWNER), WM_CLOSE, 0, 0);
            else
                ClickControl(dialog, ControlOf(action));
        });
    }
    ~Person()
    {
        if (thread_.joinable())
            thread_.join();
    }
    std::atomic<HWND> found{nullptr};

private:
    std::thread thread_;
};

// Stand-ins for the main frame and the main window that follow the count of modal windows.
LRESULT CALLBACK MainStandInProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_FLOATING_MODAL) {
        ApplyModalCount();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class ChooseDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterControlClasses();
        RegisterChooseDLG();
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = MainStandInProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"ChooseTestMain";
        RegisterClassExW(&windowClass);
    }

    void SetUp() override
    {
        InstallDialogPortDouble(nullptr);
        g_WindowHidden = 0;
        Xdotool(L"mousemove 5 5");
    }

    void TearDown() override
    {
        InstallRecordingDialogs();
        if (mainFrame_ != nullptr) {
            g_FrameWindow = nullptr;
            g_MainWindow = nullptr;
            DestroyWindow(mainWindow_);
            DestroyWindow(mainFrame_);
        }
        Pump();
    }

    void MakeMainWindows()
    {
        mainFrame_ = CreateWindowExW(0, L"ChooseTestMain", L"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 700,
                                     600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        mainWindow_ = CreateWindowExW(0, L"ChooseTestMain", L"main", WS_POPUP | WS_VISIBLE, 100, 100, 683, 590,
                                      mainFrame_, nullptr, GetModuleHandleW(nullptr), nullptr);
        g_FrameWindow = mainFrame_;
        g_MainWindow = mainWindow_;
    }

    bool MainEnabled() const { return IsWindowEnabled(mainFrame_) && IsWindowEnabled(mainWindow_); }

    HWND mainFrame_ = nullptr;
    HWND mainWindow_ = nullptr;
};

TEST_F(ChooseDialogTest, EachQuestionAnswersWhatThePersonDid)
{
    struct Case {
        const char* what;
        Action action;
        bool threeWay;
        int expected;
    };
    const Case cases[] = {
        {"OK", Action::Ok, false, 1},           {"CANCEL", Action::Cancel, false, 0},
        {"close orb", Action::CloseOrb, false, 0}, {"WM_CLOSE", Action::WmClose, false, 0},
        {"first choice", Action::First, true, 1}, {"second choice", Action::Second, true, 2},
        {"three-way CANCEL", Action::Cancel, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Person person(c.action);
        int answer = -1;
        if (c.threeWay)
            answer = AskThreeWay(L"Exit Orvel Backup", L"You have backups scheduled.", L"Exit Anyway",
                                 L"Minimize (TaskTray)");
        else
            answer = AskOkCancel(L"Proceed?") ? 1 : 0;
        EXPECT_NE(person.found.load(), nullptr) << "the dialog was shown";
        EXPECT_EQ(answer, c.expected);
        EXPECT_FALSE(IsWindow(person.found.load())) << "the dialog went";
    }
}

TEST_F(ChooseDialogTest, AMessageShowsItsTextAndClosesWithOk)
{
    std::wstring shown;
    Person person(Action::Ok, [&](HWND dialog) { shown = L"seen"; (void)dialog; });
    ShowChooseMessage(L"Restore Computer Canceled");
    EXPECT_EQ(shown, L"seen");
}

TEST_F(ChooseDialogTest, AHeldOkClosesAtItsReleaseAndTheNextQuestionStaysOpen)
{
    const HWND previous = g_ChooseDlg.dialog.load();
    std::atomic<bool> firstOpenWhileHeld{false};
    std::atomic<bool> secondStayed{false};
    std::thread person([&] {
        const HWND first = WaitForDialog(previous, IDC_CHOOSE_OK);
        if (first == nullptr)
            return;
        const POINT ok = CentreOf(GetDlgItem(first, IDC_CHOOSE_OK));
        Xdotool(L"mousemove " + At(ok) + L" sleep 0.15 mousedown 1");
        Sleep(1200); // several repeat ticks
        firstOpenWhileHeld = IsWindow(first) && IsWindowVisible(first);
        Xdotool(L"mouseup 1");
        const HWND second = WaitForDialog(first, IDC_CHOOSE_OK);
        if (second == nullptr)
            return;
        Sleep(800);
        secondStayed = IsWindow(second) && IsWindowVisible(second);
        ClickControl(second, IDC_CHOOSE_CANCEL);
    });
    const bool firstAnswer = AskOkCancel(L"A Local Repository does not exist on R:\\\n Would you like to create one?");
    const bool secondAnswer = AskOkCancel(L"Your User does not exist in the repository on R:\\\n create the user?");
    person.join();
    EXPECT_TRUE(firstOpenWhileHeld.load()) << "a held OK does not close at a repeat tick";
    EXPECT_TRUE(firstAnswer);
    EXPECT_TRUE(secondStayed.load()) << "the release belonged to the first question";
    EXPECT_FALSE(secondAnswer);
}

TEST_F(ChooseDialogTest, TwoDialogsOnTwoThreadsEachGetTheirOwnAnswer)
{
    MakeMainWindows();
    for (const bool workerFirst : {true, false}) {
        SCOPED_TRACE(workerFirst ? "worker closed first" : "test thread closed first");
        std::atomic<HWND> workerDialog{nullptr};
        std::atomic<int> workerAnswer{-1};
        std::atomic<bool> workerWaiting{true};
        std::thread worker([&] {
            workerAnswer = AskOkCancel(L"Worker's question") ? 1 : 0;
            workerWaiting = false;
        });
        ASSERT_TRUE(PumpUntil([&] {
            const HWND dialog = g_ChooseDlg.dialog.load();
            if (dialog != nullptr && GetDlgItem(dialog, IDC_CHOOSE_OK) != nullptr)
                workerDialog = dialog;
            return workerDialog.load() != nullptr;
        }, 15000));
        EXPECT_TRUE(PumpUntil([&] { return !MainEnabled(); })) << "the worker's dialog disables the main windows";
        // The second dialog centres on the moved frame, beside the first.
        SetWindowPos(mainFrame_, nullptr, 600, 420, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        const HWND worker_ = workerDialog.load();
        std::atomic<bool> enabledBetween{false};
        std::thread person([&] {
            const HWND mine = WaitForDialog(worker_, IDC_CHOOSE_OK);
            if (mine == nullptr)
                return;
            if (workerFirst) {
                ClickControl(worker_, IDC_CHOOSE_OK);
                while (workerWaiting)
                    Sleep(20);
                Sleep(300);
                enabledBetween = IsWindowEnabled(mainFrame_) != FALSE;
                ClickControl(mine, IDC_CHOOSE_CANCEL);
            } else {
                ClickControl(mine, IDC_CHOOSE_OK);
                Sleep(1000);
                enabledBetween = IsWindowEnabled(mainFrame_) != FALSE;
                ClickControl(worker_, IDC_CHOOSE_CANCEL);
            }
        });
        const bool mine = AskOkCancel(L"Test thread's question");
        if (!workerFirst) {
            EXPECT_TRUE(PumpUntil([&] { return !workerWaiting.load(); }, 15000));
        }
        person.join();
        worker.join();
        EXPECT_EQ(mine, !workerFirst);
        EXPECT_EQ(workerAnswer.load(), workerFirst ? 1 : 0);
        EXPECT_FALSE(enabledBetween.load()) << "disabled until the last modal window closed";
        EXPECT_TRUE(PumpUntil([&] { return MainEnabled(); })) << "the main windows come back";
        EXPECT_EQ(OpenModalWindows(), 0);
        SetWindowPos(mainFrame_, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

TEST_F(ChooseDialogTest, WithoutItsWindowClassesADialogAnswersCancelAtOnce)
{
    UnregisterClassW(L"ORVELDLG", GetModuleHandleW(nullptr));
    UnregisterClassW(L"ORVELTRANSDLG", GetModuleHandleW(nullptr));
    g_Options.scheduleTime.wHour = 3;
    g_Options.scheduleTime.wMinute = 7;
    g_Options.dailyBackup = 1;
    const DWORD start = GetTickCount();
    EXPECT_FALSE(AskOkCancel(L"Anyone there?"));
    EXPECT_EQ(AskThreeWay(L"t", L"x", L"a", L"b"), 0);
    g_ChooseDlg.ChooseSchedule();
    EXPECT_LT(GetTickCount() - start, 3000u);
    EXPECT_EQ(g_Options.scheduleTime.wHour, 3);
    EXPECT_EQ(g_Options.scheduleTime.wMinute, 7);
    EXPECT_EQ(g_Options.dailyBackup, 1);
    EXPECT_EQ(OpenModalWindows(), 0);
    RegisterChooseDLG();
}

TEST_F(ChooseDialogTest, WithoutAFrameTheDialogLiesOnTheDesktop)
{
    ASSERT_EQ(g_FrameWindow.load(), nullptr);
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT place = {};
    Person person(Action::Ok, [&](HWND dialog) { GetWindowRect(GetWindow(dialog, GW_OWNER), &place); });
    EXPECT_TRUE(AskOkCancel(L"Where am I?"));
    EXPECT_GE(place.left, work.left);
    EXPECT_GE(place.top, work.top);
    EXPECT_LE(place.right, work.right);
    EXPECT_LE(place.bottom, work.bottom);
    EXPECT_EQ(place.right - place.left, 600);
    EXPECT_EQ(place.bottom - place.top, 300);
}

TEST_F(ChooseDialogTest, APostedQuitEndsTheDialogAsCancelAndReachesTheLoop)
{
    Person person(Action::Ok, [](HWND) {});
    const HWND previous = g_ChooseDlg.dialog.load();
    std::thread quitter([&] {
        if (WaitForDialog(previous, IDC_CHOOSE_OK) != nullptr)
            PostThreadMessageW(GetWindowThreadProcessId(g_ChooseDlg.dialog.load(), nullptr), WM_QUIT, 7, 0);
    });
    // The person's click comes later than the quit or finds no dialog: either way CANCEL.
    const bool answer = AskOkCancel(L"Quit under me");
    quitter.join();
    EXPECT_FALSE(answer);
    MSG message = {};
    bool quit = false;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message == WM_QUIT && message.wParam == 7)
            quit = true;
    EXPECT_TRUE(quit);
}

TEST_F(ChooseDialogTest, TheProgressBoxCancelOnlyAsksAndTheOwnerClosesIt)
{
    MakeMainWindows();
    {
        std::unique_ptr<ProgressBox> box = ShowProgressBox(L"Downloading Missing Backups...");
        const HWND dialog = g_ChooseDlg.dialog.load();
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(MainEnabled());
        box->Line(L"Downloading 1 of 2");
        box->Bar(BarCommand::SetMax, 2);
        box->Bar(BarCommand::Step, 0);
        PumpFor(100);
        const ChooseState* state = ChooseRecord(dialog);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(LabelStateOf(state->titleLabel).text, L"Downloading 1 of 2");
        ClickControl(dialog, IDC_CHOOSE_CANCEL);
        EXPECT_TRUE(PumpUntil([&] { return box->Cancelled(); }, 10000));
        PumpFor(200);
        EXPECT_TRUE(IsWindowVisible(dialog)) << "CANCEL leaves the box open";
        box->Close();
        EXPECT_FALSE(IsWindow(dialog));
        EXPECT_TRUE(MainEnabled());
    }
    {
        std::unique_ptr<ProgressBox> box = ShowProgressBox(L"Left open");
        const HWND dialog = g_ChooseDlg.dialog.load();
        EXPECT_FALSE(MainEnabled());
        box.reset();
        EXPECT_FALSE(IsWindow(dialog)) << "dropped, the box closes";
        EXPECT_TRUE(MainEnabled());
    }
}

TEST_F(ChooseDialogTest, ScheduleStepsThenCancelPutsTimeAndDailyByteBack)
{
    g_Options.scheduleTime.wHour = 23;
    g_Options.scheduleTime.wMinute = 59;
    g_Options.dailyBackup = 1;
    const HWND previous = g_ChooseDlg.dialog.load();
    std::wstring afterSteps;
    std::atomic<bool> uncheckedSeen{false};
    std::thread person([&] {
        const HWND dialog = WaitForDialog(previous, IDC_CHOOSE_UP);
        if (dialog == nullptr)
            return;
        ClickControl(dialog, IDC_CHOOSE_UP);
        Sleep(600);
        ClickControl(dialog, IDC_CHOOSE_CHECK);
        Sleep(600);
        uncheckedSeen = g_Options.dailyBackup == 0;
        afterSteps = ScheduleTimeText(g_Options.scheduleTime.wHour, g_Options.scheduleTime.wMinute);
        ClickControl(dialog, IDC_CHOOSE_CANCEL);
    });
    g_ChooseDlg.ChooseSchedule();
    person.join();
    EXPECT_EQ(afterSteps, L"12:00 AM") << "one step over midnight";
    EXPECT_TRUE(uncheckedSeen.load());
    EXPECT_EQ(g_Options.scheduleTime.wHour, 23);
    EXPECT_EQ(g_Options.scheduleTime.wMinute, 59);
    EXPECT_EQ(g_Options.dailyBackup, 1);
    EXPECT_FALSE(SettingsDialogOpen());
}

// The time label after one step of the dialog's time buttons.
TEST_F(ChooseDialogTest, ShowScheduleTimeAfterTheSteps)
{
    struct Case {
        WORD hour, minute;
        int command; // 0: none
        const wchar_t* shown;
    };
    const Case cases[] = {
        {23, 59, IDC_CHOOSE_UP, L"12:00 AM"}, {0, 0, IDC_CHOOSE_DOWN, L"11:59 PM"}, {0, 5, 0, L"12:05 AM"},
        {12, 0, 0, L"12:00 PM"},              {13, 30, 0, L"1:30 PM"},              {11, 59, IDC_CHOOSE_UP, L"12:00 PM"},
    };
    TestParent parent;
    const HWND label = CreateOrvelLabel(parent.window, IDC_CHOOSE_TIME, RECT{10, 10, 110, 80}, L"11:58 PM", 0,
                                        0xFFF0F0F0, 1, 0, 20, nullptr, LABEL_PLAIN);
    ASSERT_NE(label, nullptr);
    for (const Case& c : cases) {
        g_Options.scheduleTime.wHour = c.hour;
        g_Options.scheduleTime.wMinute = c.minute;
        if (c.command == IDC_CHOOSE_UP)
            StepScheduleLater(g_Options.scheduleTime.wHour, g_Options.scheduleTime.wMinute);
        else if (c.command == IDC_CHOOSE_DOWN)
            StepScheduleEarlier(g_Options.scheduleTime.wHour, g_Options.scheduleTime.wMinute);
        ShowScheduleTime(label);
        EXPECT_EQ(LabelStateOf(label).text, c.shown) << c.hour << ":" << c.minute;
        EXPECT_EQ(LabelStateOf(label).colour, 0xFFFFFFFFu);
    }
    DestroyWindow(label);
}

TEST_F(ChooseDialogTest, TheFrameLaysOutItsControlsByKind)
{
    struct Case {
        int kind;
        ChooseRole role;
        RECT current;
        bool moved;
        RECT expected;
    };
    const int W = 700;
    const int H = 600;
    const Case cases[] = {
        {CHOOSE_KIND_MESSAGE, ChooseRole::Cancel, {1, 2, 3, 4}, true, {W - 120, H - 100, 92, 30}},
        {CHOOSE_KIND_SCHEDULE, ChooseRole::Ok, {1, 2, 3, 4}, true, {W - 220, H - 100, 92, 30}},
        {CHOOSE_KIND_PICK, ChooseRole::Main, {1, 2, 3, 4}, true, {30, 100, W - 60, H - 220}},
        {CHOOSE_KIND_PICK, ChooseRole::FirstCaption, {40, 2, 77, 4}, true, {40, H - 177, 77, 15}},
        {CHOOSE_KIND_PICK, ChooseRole::FirstEdit, {40, 2, 77, 4}, true, {40, H - 160, W - 60, 22}},
        {CHOOSE_KIND_EXCLUSION, ChooseRole::ExtraList, {328, 2, 280, 4}, true, {328, 100, W - 40 - 328, H - 300}},
        {CHOOSE_KIND_EXCLUSION, ChooseRole::Splitter, {312, 2, 14, 4}, true, {312, 100, 14, H - 300}},
        {CHOOSE_KIND_EXCLUSION, ChooseRole::SecondEdit, {360, 2, 192, 4}, true, {360, H - 150, 192, 22}},
        {CHOOSE_KIND_EXCLUSION, ChooseRole::SecondCaption, {360, 2, 192, 4}, true, {360, H - 167, 192, 15}},
        {CHOOSE_KIND_DESTINATIONS, ChooseRole::Main, {1, 2, 3, 4}, true, {30, 100, W - 60, H - 290}},
        {CHOOSE_KIND_DESTINATIONS, ChooseRole::FirstCaption, {30, 2, 292, 4}, true, {30, H - 175, 292, 15}},
        {CHOOSE_KIND_DESTINATIONS, ChooseRole::FirstEdit, {30, 2, 340, 4}, true, {30, H - 155, W - 60, 22}},
        {CHOOSE_KIND_MULTI, ChooseRole::Title, {1, 2, 3, 4}, true, {30, 70, W - 60, 20}},
        {CHOOSE_KIND_MULTI, ChooseRole::FirstEdit, {1, 2, 3, 4}, false, {}},
        {CHOOSE_KIND_SCHEDULE, ChooseRole::Splitter, {1, 2, 3, 4}, false, {}},
    };
    for (const Case& c : cases) {
        RECT place = {};
        const bool moved = ChooseControlPlace(c.kind, c.role, W, H, c.current, place);
        EXPECT_EQ(moved, c.moved) << c.kind << " " << static_cast<int>(c.role);
        if (moved && c.moved) {
            EXPECT_EQ(place.left, c.expected.left) << c.kind << " " << static_cast<int>(c.role);
            EXPECT_EQ(place.top, c.expected.top) << c.kind << " " << static_cast<int>(c.role);
            EXPECT_EQ(place.right, c.expected.right) << c.kind << " " << static_cast<int>(c.role);
            EXPECT_EQ(place.bottom, c.expected.bottom) << c.kind << " " << static_cast<int>(c.role);
        }
    }
}

TEST_F(ChooseDialogTest, HitTestAndSizeLimitsByKind)
{
    const RECT frame = {100, 100, 700, 600};
    struct Case {
        POINT point;
        bool resizable;
        LRESULT expected;
    };
    const Case cases[] = {
        {{690, 590}, true, HTBOTTOMRIGHT}, {{690, 590}, false, HTCAPTION}, {{660, 590}, true, HTCAPTION},
        {{690, 540}, true, HTCAPTION},     {{300, 300}, true, HTCAPTION},  {{661, 541}, true, HTBOTTOMRIGHT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatingHitTest(frame, c.point, c.resizable), c.expected) << c.point.x << "," << c.point.y;
    MINMAXINFO limits = {};
    FloatingSizeLimits(limits, 400, 500, true);
    EXPECT_EQ(limits.ptMinTrackSize.x, 400);
    EXPECT_EQ(limits.ptMinTrackSize.y, 500);
    EXPECT_EQ(limits.ptMaxSize.x, 400);
    EXPECT_EQ(limits.ptMaxTrackSize.x, 3500);
    EXPECT_EQ(limits.ptMaxTrackSize.y, 3200);
}

TEST_F(ChooseDialogTest, ManyDialogsLeaveNoDrawingObjectsBehind)
{
    auto round = [](int count) {
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<ProgressBox> box = ShowProgressBox(L"Box " + std::to_wstring(i));
            box->Bar(BarCommand::SetMax, 10);
            Pump();
            box->Close();
        }
        Pump();
    };
    round(5);
    const int before = CountFreeBrushes();
    round(200);
    EXPECT_GE(CountFreeBrushes(), before - 5);
}

} // namespace
