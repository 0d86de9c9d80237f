/*
 * Opens the program's questions, messages, progress boxes and settings dialogs on a real display
 * and checks what they show, answer and put back. A question blocks the thread that asks it, so a
 * second thread, usually a Person made just before the call, waits for g_ChooseDlg.dialog to name
 * a new window, works it with xdotool and answers it; the test then compares the result and the
 * global options, user and exclusions. Row ticks are read on the dialog's thread by RowWatch and
 * handed over in an atomic. A few cases check layout, hit testing and row removal with no dialog,
 * and the child programs at the end serve a driver script.
 */
#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XExclusion.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/GdiScope.h"
#include "Controls/List/OrvelList.h"
#include "Controls/Tree/OrvelTree.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Forms/Dialogs/DialogPortDouble.h"
#include "Forms/Dialogs/FloatingWindow.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Options/ScheduleTime.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/FirstPaintings.h"
#include "tests/support/FreeBrushes.h"
#include "tests/support/RecordingDialogs.h"
#include "Class/JobState.h"
#include "Base/TextConvert.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a person does to a dialog once it is on the screen.
enum class Action { Ok, Cancel, CloseOrb, WmClose, First, Second };

// WmClose has no button and falls to the default; Person handles it apart, waiting for the close
// orb and posting the message instead of clicking.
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
    // The enumeration finishes before the call returns, so the address of the local `search` stays
    // good. It goes into children of children too, and the callback's FALSE stops it at the first
    // orb that matches.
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

// The dialog opened after `previous` once its control `id` is on the screen (a tree dialog scans the
// volumes first, which takes long while other drives are busy); null after the time.
HWND WaitForDialog(HWND previous, int id, DWORD timeoutMs = 90000)
{
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        // Read afresh each round. The handle may still be the earlier dialog's, or that of a
        // window not shown yet, so it has to differ from `previous` and be visible before its
        // control is looked for.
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

// The middle in screen coordinates, which is what the pointer is moved by: edges 100 and 192 give
// 146.
POINT CentreOf(HWND control)
{
    RECT place = {};
    GetWindowRect(control, &place);
    return POINT{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
}

// `arguments` may chain several xdotool commands, as in "sleep 0.15 click 1", so a pause and the
// click after it need one program start and keep their order.
bool Xdotool(const std::wstring& arguments)
{
    return StartLinuxProgram(L"/usr/bin/xdotool", arguments);
}

// "x y" in screen pixels, as xdotool's mousemove takes them: the point (146, 515) becomes "146
// 515".
std::wstring At(POINT point)
{
    return std::to_wstring(point.x) + L" " + std::to_wstring(point.y);
}

// Polls `done` from the person's thread (the dialog's thread runs its own wait meanwhile); false
// when it did not come true within the time.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    // `done` is asked at least once, even with a time of 0. No messages are dispatched here, so a
    // condition that needs the calling thread to handle its own queue would not come true.
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(20);
    }
    return true;
}

// Moves the pointer onto `control` and presses there once the display shows the control's window
// under it (as a person sees the button before clicking it) and the move has reached the dialog: a
// button the pointer left keeps it captured until its thread sees the move, and a press before that
// would be that button's, not this control's.
bool PointAndClick(HWND control, POINT at)
{
    // The pointer is moved first and the control looked for under it second; if either fails
    // nothing is pressed, as the click would land on whatever else is there.
    if (!MovePointerTo(at) || !PointerReaches(control))
        return false;
    const DWORD thread = GetWindowThreadProcessId(control, nullptr);
    // The capture has to be free or already this control's. The result is not used: after 5 s the
    // press goes out anyway, and a click that misses shows as an unanswered dialog or an unchanged
    // row.
    WaitUntil(
        [&] {
            GUITHREADINFO info = {};
            info.cbSize = sizeof(info);
            return GetGUIThreadInfo(thread, &info) && (info.hwndCapture == nullptr || info.hwndCapture == control);
        },
        5000);
    return Xdotool(L"sleep 0.15 click 1");
}

// A person clicks a control once it is on the screen: a dialog makes its buttons one after
// another, and the one answering the case may show before the one clicked first.
bool ClickControl(HWND dialog, int id)
{
    // Set by the polling function below, so after a successful wait it holds the control found in
    // the last round.
    HWND control = nullptr;
    if (!WaitUntil(
            [&] {
                control = ControlIn(dialog, id);
                return control != nullptr && IsWindowVisible(control);
            },
            30000))
        return false;
    return PointAndClick(control, CentreOf(control));
}

// A point on the text of row `row` of a tree or list, as the control shows it from the top.
POINT RowPoint(HWND control, int row)
{
    RECT place = {};
    GetWindowRect(control, &place);
    // Rows are 23 pixels high below a band of the same height, hence row + 1, and 11 more is about
    // the middle of the row. Row 0 is hit 34 pixels below the control's top, row 2 at 80.
    return POINT{place.left + 80, place.top + 23 * (row + 1) + 11};
}

// The ticked rows of the open dialog's tree or list (IDC_CHOOSE_MAIN) as a bit a row, the first row
// lowest; -1 while it has no rows. On the dialog's thread: the controls' records are read there only.
int TickedRows()
{
    // The same question serves both kinds of control: whichever record the control has gives the
    // flags. With rows 0 and 2 ticked the answer is 1 | 4 = 5.
    const HWND dialog = g_ChooseDlg.dialog.load();
    const HWND control = dialog != nullptr ? GetDlgItem(dialog, IDC_CHOOSE_MAIN) : nullptr;
    std::vector<uint32_t> flags;
    if (const OrvelTreeState* tree = TreeRecord(control)) {
        for (const TreeRow& row : tree->rows)
            flags.push_back(row.flags);
    } else if (const OrvelListState* list = ListRecord(control)) {
        for (const ListRow& row : list->rows)
            flags.push_back(row.flags);
    }
    // No rows has to differ from rows without a tick, which give 0, because callers wait for the
    // rows to appear by waiting for a value of 0 or more.
    if (flags.empty())
        return -1;
    int ticked = 0;
    // Stops at 30 rows so that the shift stays inside a positive int and can't be mistaken for the
    // -1 above.
    for (size_t i = 0; i < flags.size() && i < 30; ++i)
        if ((flags[i] & ROW_CHECKED) != 0)
            ticked |= 1 << i;
    return ticked;
}

// What the open dialog's rows show, for the person's thread to wait on: read by a timer of the
// thread that opens the dialogs (the dialog's wait dispatches it) while this lives.
class RowWatch {
public:
    RowWatch()
    {
        // The value is static and outlives a watch, so it is put back to -1; otherwise the ticks
        // of the previous dialog would pass for rows of the next one.
        s_rows = -1;
        // With no window the timer belongs to the calling thread, so a RowWatch has to be made on
        // the thread that will open the dialog. A timer procedure gets no pointer of ours, which
        // is why the result goes to a static member; two watches at once would share it.
        timer_ = SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR, DWORD) { s_rows = TickedRows(); });
    }
    // A timer without a window is known by its thread and id, so it has to be killed on the thread
    // that made it.
    ~RowWatch() { KillTimer(nullptr, timer_); }
    RowWatch(const RowWatch&) = delete;
    RowWatch& operator=(const RowWatch&) = delete;

    static std::atomic<int> s_rows;

private:
    UINT_PTR timer_ = 0;
};
std::atomic<int> RowWatch::s_rows{-1};

// Clicks row `row` of the dialog's tree or list `id` on its text, as a person does once the rows are
// on the screen: the click goes when the row is what lies under that point, and the answer is
// whether the rows' ticks then changed (a RowWatch must be alive). The next click waits for that:
// on a loaded machine a click sent before the last one was handled could go to the wrong control.
bool ClickShownRow(HWND dialog, int id, int row)
{
    // The OK button is made after the rows.
    if (!WaitUntil([&] { return GetDlgItem(dialog, IDC_CHOOSE_OK) != nullptr && RowWatch::s_rows >= 0; }, 30000))
        return false;
    const HWND control = GetDlgItem(dialog, id);
    if (control == nullptr)
        return false;
    const POINT at = RowPoint(control, row);
    // While another window still covers the point the click would go to that window, so the row's
    // control must be what the display has there.
    if (!WaitUntil([&] { return WindowFromPoint(at) == control; }, 30000))
        return false;
    // Taken before the click, so a change that comes at once is not missed.
    const int before = RowWatch::s_rows;
    Xdotool(L"mousemove " + At(at) + L" sleep 0.15 click 1");
    // Waits for a change in the ticks as a whole, not for this row's tick. A click that leaves
    // them as they were, such as one on the row already chosen in a single-choice list, takes the
    // full 30 s and answers false.
    return WaitUntil([&] { return RowWatch::s_rows != before; }, 30000);
}

// The fixed pause after the click gives the dialog's thread time to handle it, for callers with no
// condition to wait on.
bool ClickAndWait(HWND dialog, int id)
{
    const bool clicked = ClickControl(dialog, id);
    Sleep(300);
    return clicked;
}

// Types into an edit field of the dialog as keys would: the field's text is replaced.
void TypeInto(HWND dialog, int id, const std::wstring& text)
{
    const HWND edit = GetDlgItem(dialog, id);
    if (edit == nullptr)
        return;
    // The click gives the field the focus, as a person's would, before the text is selected.
    ClickAndWait(dialog, id);
    // Selects the whole text, so the first character typed replaces it. An empty `text` sends no
    // character and leaves the field as it was.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    // SendMessageW comes back once the dialog's thread has handled the character, so the
    // characters arrive in order and each change has been acted on before the next.
    for (const wchar_t character : text)
        SendMessageW(edit, WM_CHAR, character, 1);
    Sleep(200);
}

// The path of the first row a tree of `kind` shows on this computer.
std::wstring FirstTreeRowPath(int kind)
{
    // The volumes differ from computer to computer, so the expected path is read from a throwaway
    // tree of the same kind instead of being written down in the test.
    TestParent parent;
    const HWND tree = CreateOrvelTree(parent.window, 1, RECT{0, 0, 300, 300}, 0xFF000000, 0xFF141414, kind, nullptr);
    const OrvelTreeState* record = TreeRecord(tree);
    // Copied while the tree still exists; the window is destroyed on the next line. A tree without
    // rows gives an empty path, which the callers assert against.
    std::wstring path = record != nullptr && !record->rows.empty() ? record->rows[0].path : std::wstring();
    DestroyWindow(tree);
    return path;
}

// A file that can't be opened reads as an empty string, so a caller that needs the file to exist
// checks that the result isn't empty.
std::string FileBytes(const char* name)
{
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One row of the exclusion table reduced to its two patterns; the comparison is what lets whole
// vectors of them be compared and an empty one be removed by value.
struct UserRule {
    std::wstring directory, file;
    bool operator==(const UserRule& other) const { return directory == other.directory && file == other.file; }
};

// Rows below firstUserRule are not the user's and are left out, so the result does not depend on
// how many of those there are. The patterns are copied and stay valid when the table changes.
std::vector<UserRule> UserRules(const XExclusion& table)
{
    std::vector<UserRule> rules;
    for (int32_t i = table.firstUserRule; i < table.count; ++i)
        rules.push_back(UserRule{table.directoryPatterns[i], table.filePatterns[i]});
    return rules;
}

// Does `action` to the next dialog from a thread of its own while the test's thread waits in it.
class Person {
public:
    // `waitMs` bounds the wait for the dialog, for a test where it may be gone before it is seen.
    Person(Action action, std::function<void(HWND)> before = nullptr, DWORD waitMs = 90000)
    {
        // Read on the constructing thread before the new thread starts. That is why a Person is
        // made before the question is asked: made after it, the open dialog would count as the
        // previous one.
        const HWND previous = g_ChooseDlg.dialog.load();
        thread_ = std::thread([this, action, previous, before, waitMs] {
            // For WmClose there is no button to wait for, so the close orb's appearance tells that
            // the dialog is up.
            const HWND dialog =
                WaitForDialog(previous, action == Action::WmClose ? IDC_CHOOSE_EXIT : ControlOf(action), waitMs);
            // Stored before anything is done to the dialog, so a test can read it as soon as its
            // question has returned.
            found = dialog;
            if (dialog == nullptr)
                return;
            // Runs on this thread, not the test's, and finishes before the answer is given. What
            // it writes is therefore in place when the blocked call returns because of that
            // answer.
            if (before)
                before(dialog);
            Answer(dialog, action);
        });
    }
    ~Person()
    {
        // Joined before the result is read, as the thread may still be confirming that the window
        // went. If no dialog came at all, this waits until the thread's own time is over.
        if (thread_.joinable())
            thread_.join();
        EXPECT_FALSE(unanswered.load()) << "the dialog stayed open after the person's click";
    }
    std::atomic<HWND> found{nullptr};
    std::atomic<bool> unanswered{false};

private:
    // One click, as a person gives it: a dialog still open after it ignored that click, and a second
    // click would hide exactly that. The dialog, which waits for its answer without a bound, is then
    // closed so the case ends, and fails.
    void Answer(HWND dialog, Action action)
    {
        // The message goes to the dialog's owner, the floating frame around the pane, since that
        // is the window a person would close.
        if (action == Action::WmClose)
            PostMessageW(GetWindow(dialog, GW_OWNER), WM_CLOSE, 0, 0);
        else
            ClickControl(dialog, ControlOf(action));
        // Waits for the window to be destroyed, not merely hidden.
        if (WaitUntil([dialog] { return !IsWindow(dialog); }, 15000))
            return;
        printf("The dialog was still open 15 s after the person's click\n");
        unanswered = true;
        PostMessageW(GetWindow(dialog, GW_OWNER), WM_CLOSE, 0, 0);
    }

    std::thread thread_;
};

// Stand-ins for the main frame and the main window that follow the count of modal windows.
LRESULT CALLBACK MainStandInProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A window's messages are handled on the thread that made it, so the main windows are enabled
    // or disabled there even when the dialog was opened by a worker thread.
    if (message == WM_FLOATING_MODAL) {
        ApplyModalCount(wParam != 0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A piece of the main window that counts its paintings in the counter its slot names.
LRESULT CALLBACK CountingPieceProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint = {};
        // BeginPaint makes the area valid again. Without it the system would keep asking for the
        // same painting and the counter would run away.
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        // The slot is empty until CountingPiece fills it, so paintings during the piece's creation
        // are not counted.
        if (auto* count = reinterpret_cast<std::atomic<int>*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            ++*count;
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
        // The same structure serves for the second class; the procedure and the name are what
        // differ.
        windowClass.lpfnWndProc = CountingPieceProc;
        windowClass.lpszClassName = L"ChooseTestPiece";
        RegisterClassExW(&windowClass);
    }

    void SetUp() override
    {
        // With no double in place the calls reach the real dialogs. TearDown puts the recording
        // ones back for the tests that follow.
        InstallDialogPortDouble(nullptr);
        g_WindowHidden = 0;
        // Parks the pointer in the screen's corner so that a dialog doesn't open with one of its
        // buttons already under it from the test before.
        Xdotool(L"mousemove 5 5");
    }

    void TearDown() override
    {
        InstallRecordingDialogs();
        // The globals are emptied before the windows are destroyed, so nothing can reach a dead
        // handle through them, and the owned main window goes before the frame that owns it.
        if (mainFrame_ != nullptr) {
            g_FrameWindow = nullptr;
            g_MainWindow = nullptr;
            DestroyWindow(mainWindow_);
            DestroyWindow(mainFrame_);
        }
        // Clears what the test left in this thread's queue, so the next test does not start with
        // it.
        Pump();
    }

    void MakeMainWindows()
    {
        // The frame comes first because it is the main window's owner. Both are visible and known
        // to the program through the globals before a dialog is opened over them.
        mainFrame_ = CreateWindowExW(0, L"ChooseTestMain", L"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 700,
                                     600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        mainWindow_ = CreateWindowExW(0, L"ChooseTestMain", L"main", WS_POPUP | WS_VISIBLE, 100, 100, 683, 590,
                                      mainFrame_, nullptr, GetModuleHandleW(nullptr), nullptr);
        g_FrameWindow = mainFrame_;
        g_MainWindow = mainWindow_;
    }

    // A 20-pixel piece of the main window at `x`, `y` of its client area, counting its paintings.
    HWND CountingPiece(int x, int y, std::atomic<int>& paintings) const
    {
        const HWND piece = CreateWindowExW(0, L"ChooseTestPiece", L"", WS_CHILD | WS_VISIBLE, x, y, 20, 20, mainWindow_,
                                           nullptr, GetModuleHandleW(nullptr), nullptr);
        // Just the address is stored, so the counter has to live as long as the piece can still be
        // painted.
        SetWindowLongPtrW(piece, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&paintings));
        return piece;
    }

    // Both windows have to be enabled, so a dialog that gives back one and forgets the other is
    // caught.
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
    // CANCEL, the close orb and WM_CLOSE share the answer 0. The three-way question tells its two
    // choices apart as 1 and 2, while the two-way answer is a bool, turned into 1 or 0 below.
    const Case cases[] = {
        {"OK", Action::Ok, false, 1},           {"CANCEL", Action::Cancel, false, 0},
        {"close orb", Action::CloseOrb, false, 0}, {"WM_CLOSE", Action::WmClose, false, 0},
        {"first choice", Action::First, true, 1}, {"second choice", Action::Second, true, 2},
        {"three-way CANCEL", Action::Cancel, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Person person(c.action);
        // No question answers -1, so it can't be taken for a real answer.
        int answer = -1;
        if (c.threeWay)
            answer = AskThreeWay(L"Exit Orvel Backup", L"You have backups scheduled.", L"Exit Anyway",
                                 L"Minimize (TaskTray)");
        else
            answer = AskOkCancel(L"Proceed?") ? 1 : 0;
        EXPECT_NE(person.found.load(), nullptr) << "the dialog was shown";
        EXPECT_EQ(answer, c.expected);
        // The window has to be destroyed by the time the question returns, so this looks at once,
        // without pumping messages.
        EXPECT_FALSE(IsWindow(person.found.load())) << "the dialog went";
    }
}

// What a dialog pane holds the moment it is shown: its labels' texts and its buttons' captions.
std::vector<std::wstring> g_TextsAtShow;

BOOL CALLBACK TakeChildText(HWND child, LPARAM)
{
    // Children that are neither a label nor a button are passed over, and TRUE keeps the
    // enumeration going. The records are read here on the dialog's own thread, since the hook
    // calls this from there.
    if (LabelRecord(child) != nullptr)
        g_TextsAtShow.push_back(LabelStateOf(child).text);
    else if (ButtonRecord(child) != nullptr)
        g_TextsAtShow.push_back(ButtonStateOf(child).caption);
    return TRUE;
}

// How the dialog's frame met the display the moment it was first shown: "shaped" (its shape there,
// the platform's caption above its top outside it), "whole" (no shape yet: the display showed the
// whole rectangle with the platform's caption), "caption inside" (a shape holding the caption).
std::string g_FrameAtShow;

void NoteFrameAtShow(HWND frame)
{
    // GetWindowRgn copies into a region that exists already, so an empty one is made first.
    GdiObject<HRGN> shape(CreateRectRgn(0, 0, 0, 0));
    RECT place = {};
    GetWindowRect(frame, &place);
    // ERROR is also the answer for a window that has no region, which here means the frame was
    // shown without its shape.
    if (GetWindowRgn(frame, shape.Get()) == ERROR)
        g_FrameAtShow = "whole";
    else if (PtInRegion(shape.Get(), (place.right - place.left) / 2, GetSystemMetrics(SM_CYFRAME) + 2))
        g_FrameAtShow = "caption inside";
    else
        g_FrameAtShow = "shaped";
}

LRESULT CALLBACK WatchShowing(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    wchar_t name[32] = {};
    // The hook sees a message before the window's procedure does, so this is the state with which
    // the window is about to appear. A wParam other than 0 means shown, and the empty test keeps
    // the first showing if there are more.
    if (code == HC_ACTION && call->message == WM_SHOWWINDOW && call->wParam != 0 &&
        GetClassNameW(call->hwnd, name, 32) > 0 && lstrcmpiW(name, L"ORVELTRANSDLG") == 0 && g_FrameAtShow.empty())
        NoteFrameAtShow(call->hwnd);
    if (code == HC_ACTION && call->message == WM_SHOWWINDOW && call->wParam != 0 &&
        GetClassNameW(call->hwnd, name, 32) > 0 && lstrcmpiW(name, L"ORVELDLG") == 0 && g_TextsAtShow.empty()) {
        // A marker ahead of the texts: a pane shown with no controls still leaves the list filled,
        // which tells it from a pane that was never shown and keeps a second showing from being
        // recorded.
        g_TextsAtShow.push_back(L"shown");
        EnumChildWindows(call->hwnd, TakeChildText, 0);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A person reads a question the moment it shows: its texts and its buttons are there before the
// window is, its frame has its shape (never the platform's caption), and the display is given the
// frame, the pane and every control only once each has painted its first picture, whatever the kind.
TEST_F(ChooseDialogTest, EachKindShowsWithItsTextButtonsAndShape)
{
    MakeMainWindows();
    // Each case opens its question, and `look` is called with the dialog while the person sees it.
    using Look = std::function<void(HWND)>;
    // The cases differ in who looks. A question blocks, so its `look` runs on a Person's thread;
    // each `read` list names texts that must be there, and further ones do no harm.
    const struct {
        const char* what;
        std::function<void(const Look&)> open;
        std::vector<std::wstring> read;
    } cases[] = {
        {"OK or CANCEL",
         [](const Look& look) {
             // The Person is local to the function, so its thread is joined before `open` returns
             // and the results that `look` wrote are complete.
             Person person(Action::Cancel, look);
             AskOkCancel(L"A Secret Phrase is already set.");
         },
         {L"A Secret Phrase is already set.", L"OK", L"CANCEL"}},
        {"three ways",
         [](const Look& look) {
             Person person(Action::Cancel, look);
             AskThreeWay(L"Exit Orvel Backup", L"You have backups scheduled.", L"Exit Anyway", L"Minimize (TaskTray)");
         },
         {L"Exit Orvel Backup", L"You have backups scheduled.", L"Exit Anyway", L"Minimize (TaskTray)", L"CANCEL"}},
        {"a message",
         [](const Look& look) {
             Person person(Action::Ok, look);
             ShowChooseMessage(L"Restore Computer Canceled");
         },
         {L"Restore Computer Canceled", L"OK"}},
        {"a progress box",
         [](const Look& look) {
             // A progress box doesn't block, so no Person is needed: `look` runs on this thread
             // while the box is open, and the box goes when the function returns.
             std::unique_ptr<ProgressBox> box = ShowProgressBox(L"Downloading Missing Backups...");
             look(g_ChooseDlg.dialog.load());
         },
         {L"Downloading Missing Backups...", L"CANCEL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_TextsAtShow.clear();
        g_FrameAtShow.clear();
        // Watches this thread alone, which is enough because each case opens its dialog here. It
        // is set before the dialog is made so the first showing can't slip past.
        const HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, WatchShowing, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
        bool onDisplay = false;
        // Starts out as a failure, so a case in which `look` was never called can't pass with an
        // empty list.
        std::vector<std::string> notWhole = {"the dialog was never looked at"};
        {
            const FirstPaintings paintings;
            c.open([&](HWND dialog) {
                // The pane and the frame that owns it reach the display separately, so both are
                // waited for before their first pictures are judged.
                onDisplay = WaitUntil([&] { return OnDisplay(dialog) && OnDisplay(GetWindow(dialog, GW_OWNER)); },
                                      10000);
                notWhole = paintings.NotWholeWhenShown(dialog);
            });
        }
        UnhookWindowsHookEx(hook);
        ASSERT_FALSE(g_TextsAtShow.empty()) << "the dialog was never shown";
        EXPECT_EQ(g_FrameAtShow, "shaped") << "the frame as it was first shown";
        for (const std::wstring& text : c.read)
            EXPECT_NE(std::find(g_TextsAtShow.begin(), g_TextsAtShow.end(), text), g_TextsAtShow.end())
                << "not there when the dialog showed: " << ToNarrow(text);
        EXPECT_TRUE(onDisplay) << "the frame and the pane on the display while the person saw the dialog";
        for (const std::string& part : notWhole)
            ADD_FAILURE() << part;
    }
}

TEST_F(ChooseDialogTest, AMessageShowsItsTextAndClosesWithOk)
{
    std::wstring shown;
    // A message gives no answer back, so the mark set by the callback shows that it was open, and
    // the return of the call that OK closed it.
    Person person(Action::Ok, [&](HWND dialog) { shown = L"seen"; (void)dialog; });
    ShowChooseMessage(L"Restore Computer Canceled");
    EXPECT_EQ(shown, L"seen");
}

TEST_F(ChooseDialogTest, AHeldOkClosesAtItsReleaseAndTheNextQuestionStaysOpen)
{
    const HWND previous = g_ChooseDlg.dialog.load();
    std::atomic<bool> firstOpenWhileHeld{false};
    std::atomic<bool> secondStayed{false};
    // Written out instead of using a Person, because the press and the release have to be separate
    // and a second dialog has to be watched after the first.
    std::thread person([&] {
        const HWND first = WaitForDialog(previous, IDC_CHOOSE_OK);
        if (first == nullptr)
            return;
        const POINT ok = CentreOf(GetDlgItem(first, IDC_CHOOSE_OK));
        // Presses without releasing; the button stays down until the mouseup below.
        Xdotool(L"mousemove " + At(ok) + L" sleep 0.15 mousedown 1");
        Sleep(1200); // several repeat ticks
        firstOpenWhileHeld = IsWindow(first) && IsWindowVisible(first);
        Xdotool(L"mouseup 1");
        // The first dialog is passed as the previous one, so the wait can't return it again while
        // it is going away.
        const HWND second = WaitForDialog(first, IDC_CHOOSE_OK);
        if (second == nullptr)
            return;
        // Time for a stray release to do its harm: the second OK lies where the first one was,
        // with the pointer still over it.
        Sleep(800);
        secondStayed = IsWindow(second) && IsWindowVisible(second);
        // Answered with CANCEL so that the two answers differ. Had the first release closed the
        // second question as well, its answer would have been true.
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

bool Overlap(HWND first, HWND second)
{
    RECT a = {}, b = {}, both = {};
    GetWindowRect(first, &a);
    GetWindowRect(second, &b);
    // Rectangles that merely touch at an edge do not overlap: IntersectRect answers 0 for an empty
    // intersection.
    return IntersectRect(&both, &a, &b) != FALSE;
}

// An answered dialog leaves the screen at once, and what it covered of the page shows again before
// its thread goes on (to a login of seconds, say): that part is painted again then, controls too.
// Nothing beside it is: painting the whole main window first (a tenth to a third of a second on a
// loaded machine) kept the dialog on the screen all that time.
TEST_F(ChooseDialogTest, AnAnswerPaintsAgainWhatTheDialogCoveredAndNothingBeside)
{
    MakeMainWindows();
    std::atomic<int> under{0};
    std::atomic<int> beside{0};
    RECT client = {};
    GetClientRect(mainWindow_, &client);
    // The middle of the main window, where the dialog will lie. The client area is 683 by 590, so
    // the piece starts at 331, 285 and reaches 10 pixels to each side of the centre.
    const HWND underPiece = CountingPiece(client.right / 2 - 10, client.bottom / 2 - 10, under);
    const HWND besidePiece = CountingPiece(5, 5, beside);
    // Lets the pieces finish their first paintings, which would otherwise be counted against the
    // dialog.
    PumpFor(300);
    const struct {
        const char* what;
        Action action;
    } cases[] = {{"OK", Action::Ok}, {"CANCEL", Action::Cancel}, {"close orb", Action::CloseOrb}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> placed{false};
        Person person(c.action, [&](HWND pane) {
            const HWND frame = GetWindow(pane, GW_OWNER);
            // The piece beside has to be clear of the pane and of the larger frame; if it were
            // under the frame's edge, a repaint there would be right and the last check would mean
            // nothing.
            placed = Overlap(underPiece, pane) && !Overlap(besidePiece, pane) && !Overlap(besidePiece, frame);
            // Zeroed once the dialog is up and before the click, so the paintings its opening
            // caused don't count.
            under = 0;
            beside = 0;
        });
        AskOkCancel(L"Proceed?");
        EXPECT_NE(person.found.load(), nullptr) << "the dialog was shown";
        EXPECT_TRUE(placed.load()) << "one piece lies under the dialog, the other beside it";
        // Nothing pumps messages between the question's return and this line, so a painting
        // counted here was done before the answer came back and not left waiting in the queue.
        EXPECT_GE(under.load(), 1) << "the page under the dialog was not painted again before the answer";
        EXPECT_EQ(beside.load(), 0) << "the page beside the dialog was painted again";
    }
}

// Destroying the answered dialog activates the next enabled top-level window; the main windows
// must be that window, or the program falls behind another program's window and the keys typed next
// go there (under Wine, to the desktop's tray).
TEST_F(ChooseDialogTest, AnAnsweredDialogGivesTheActivationBackToTheMainWindow)
{
    MakeMainWindows();
    for (const bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "asked by a worker thread" : "asked on the windows' thread");
        // Each round has to start with the main window in front; otherwise finding it in front at
        // the end would prove nothing.
        SetForegroundWindow(mainWindow_);
        Pump();
        ASSERT_EQ(GetForegroundWindow(), mainWindow_);
        Person person(Action::Ok);
        if (onWorker) {
            // The main windows belong to this thread, so it has to go on handling messages while
            // the worker's dialog is open. Joining the worker straight away could leave both
            // waiting for each other.
            std::atomic<bool> asked{false};
            std::thread worker([&] {
                AskOkCancel(L"Worker's question");
                asked = true;
            });
            EXPECT_TRUE(PumpUntil([&] { return asked.load(); }, 30000));
            worker.join();
        } else {
            EXPECT_TRUE(AskOkCancel(L"Proceed?"));
        }
        EXPECT_NE(person.found.load(), nullptr) << "the dialog was shown";
        // The enabling and the change of foreground may come through messages after the question
        // returned, so they are waited for.
        EXPECT_TRUE(PumpUntil([&] { return MainEnabled() && GetForegroundWindow() == mainWindow_; }))
            << "the foreground window is " << GetForegroundWindow();
    }
}

TEST_F(ChooseDialogTest, TwoDialogsOnTwoThreadsEachGetTheirOwnAnswer)
{
    MakeMainWindows();
    // Both orders are tried, because the main windows must stay disabled whichever of the two
    // dialogs closes first.
    for (const bool workerFirst : {true, false}) {
        SCOPED_TRACE(workerFirst ? "worker closed first" : "test thread closed first");
        std::atomic<HWND> workerDialog{nullptr};
        std::atomic<int> workerAnswer{-1};
        std::atomic<bool> workerWaiting{true};
        std::thread worker([&] {
            workerAnswer = AskOkCancel(L"Worker's question") ? 1 : 0;
            workerWaiting = false;
        });
        // The worker's dialog is accepted once it has its OK button, so the handle stored is that
        // of a dialog that can be answered. The global will name the second dialog later, which is
        // why it is kept here.
        ASSERT_TRUE(PumpUntil([&] {
            const HWND dialog = g_ChooseDlg.dialog.load();
            if (dialog != nullptr && GetDlgItem(dialog, IDC_CHOOSE_OK) != nullptr)
                workerDialog = dialog;
            return workerDialog.load() != nullptr;
        }, 15000));
        EXPECT_TRUE(PumpUntil([&] { return !MainEnabled(); })) << "the worker's dialog disables the main windows";
        // The second dialog centres on the moved frame, beside the first.
        SetWindowPos(mainFrame_, nullptr, 600, 420, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Serves as the previous dialog for the person's thread, so that its wait ends with the
        // second dialog and not with this one.
        const HWND worker_ = workerDialog.load();
        std::atomic<bool> enabledBetween{false};
        std::thread person([&] {
            const HWND mine = WaitForDialog(worker_, IDC_CHOOSE_OK);
            if (mine == nullptr)
                return;
            if (workerFirst) {
                ClickControl(worker_, IDC_CHOOSE_OK);
                // Waits until the worker's question has returned, which is later than its window
                // going. Whatever the closing does to the main windows has been set going by then,
                // and the pause lets it arrive.
                while (workerWaiting)
                    Sleep(20);
                Sleep(300);
                enabledBetween = IsWindowEnabled(mainFrame_) != FALSE;
                ClickControl(mine, IDC_CHOOSE_CANCEL);
            } else {
                ClickControl(mine, IDC_CHOOSE_OK);
                // The test's own question returns here with nothing for this thread to wait on, so
                // a longer pause stands in for it.
                Sleep(1000);
                enabledBetween = IsWindowEnabled(mainFrame_) != FALSE;
                ClickControl(worker_, IDC_CHOOSE_CANCEL);
            }
        });
        const bool mine = AskOkCancel(L"Test thread's question");
        // The worker's dialog is the last one open in this order, and its closing needs the main
        // windows' thread to handle messages, so this thread pumps before it joins.
        if (!workerFirst) {
            EXPECT_TRUE(PumpUntil([&] { return !workerWaiting.load(); }, 15000));
        }
        person.join();
        worker.join();
        // The dialog closed first gets OK and the other CANCEL, so answers that went to the wrong
        // thread would show. With the worker first it must have 1 and this thread false.
        EXPECT_EQ(mine, !workerFirst);
        EXPECT_EQ(workerAnswer.load(), workerFirst ? 1 : 0);
        EXPECT_FALSE(enabledBetween.load()) << "disabled until the last modal window closed";
        EXPECT_TRUE(PumpUntil([&] { return MainEnabled(); })) << "the main windows come back";
        EXPECT_EQ(OpenModalWindows(), 0);
        // Puts the frame back so the second round starts from the same places as the first.
        SetWindowPos(mainFrame_, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

TEST_F(ChooseDialogTest, WithoutItsWindowClassesADialogAnswersCancelAtOnce)
{
    // Without these classes the dialog's windows can't be created. A class can't be removed while
    // a window of it exists, so no dialog may be open here.
    UnregisterClassW(L"ORVELDLG", GetModuleHandleW(nullptr));
    UnregisterClassW(L"ORVELTRANSDLG", GetModuleHandleW(nullptr));
    // Values that the schedule dialog would change while open. After the failed openings they must
    // read 3:07 and 1 again.
    g_Options.scheduleTime.wHour = 3;
    g_Options.scheduleTime.wMinute = 7;
    g_Options.dailyBackup = 1;
    const DWORD start = GetTickCount();
    EXPECT_FALSE(AskOkCancel(L"Anyone there?"));
    EXPECT_EQ(AskThreeWay(L"t", L"x", L"a", L"b"), 0);
    g_ChooseDlg.ChooseSchedule();
    g_Options.backupDrives = {L"Q:\\"};
    g_ChooseDlg.ChooseBackupDrives();
    EXPECT_EQ(g_ChooseDlg.ChooseRestoreDestination(), L"");
    // The vector goes in as the rows on offer and comes back as the rows chosen, so a dialog that
    // could not open has to empty it.
    std::vector<std::wstring> rows = {L"ALICE-2026-01-02-03-04-05.zip"};
    EXPECT_EQ(ChooseMissingBackups(rows), 0);
    EXPECT_TRUE(rows.empty());
    g_User.repositoryText = "Q:\\";
    EXPECT_EQ(OrvelChooseDLG::ChooseBackupDestinations(), 0);
    // The call leaves this flag to its caller, so it is cleared here before it can affect what
    // follows.
    g_User.choosingDestinations = 0;
    // The test keeps its own reference, so the table can still be read after the program's
    // inventory has been taken away again.
    auto inventory = std::make_shared<XInventory>();
    ReplaceInventory(inventory);
    const int32_t rules = inventory->exclusions.count;
    g_ChooseDlg.ChooseCustomExclusion(L"C:\\X\\", L"*.x");
    ReplaceInventory(nullptr);
    // One limit for the whole row of calls: nobody is there to answer, so a call that waited for a
    // person would run past it or not return.
    EXPECT_LT(GetTickCount() - start, 3000u);
    EXPECT_EQ(inventory->exclusions.count, rules) << "no row added";
    EXPECT_EQ(g_User.repositoryText, "Q:\\");
    EXPECT_EQ(g_Options.backupDrives, std::vector<std::wstring>{L"Q:\\"});
    EXPECT_EQ(g_Options.scheduleTime.wHour, 3);
    EXPECT_EQ(g_Options.scheduleTime.wMinute, 7);
    EXPECT_EQ(g_Options.dailyBackup, 1);
    EXPECT_EQ(OpenModalWindows(), 0);
    // The checks above let the test go on when they fail, so the classes are registered again for
    // the later tests in that case too.
    RegisterChooseDLG();
}

TEST_F(ChooseDialogTest, WithoutAFrameTheDialogLiesOnTheDesktop)
{
    // The test depends on MakeMainWindows not having been called and on the test before having
    // emptied the global.
    ASSERT_EQ(g_FrameWindow.load(), nullptr);
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT place = {};
    // Measures the owner of the pane, which is the frame that has to fit the work area, while the
    // dialog is still open.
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
    // Waits 5 s instead of 90, because the quit may end the dialog before this thread sees it, and
    // the destructor has to wait for the thread.
    Person person(Action::Ok, [](HWND) {}, 5000);
    // Read before the question, like in Person, so that the quitter waits for the new dialog.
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
    // The dialog's own message loop takes the quit off the queue to end, so it has to post it
    // again for the loop outside. The 7 shows that its exit code came through, and removing it
    // here keeps it from ending the loop of a later test.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message == WM_QUIT && message.wParam == 7)
            quit = true;
    EXPECT_TRUE(quit);
}

TEST_F(ChooseDialogTest, TheProgressBoxCancelOnlyAsksAndTheOwnerClosesIt)
{
    MakeMainWindows();
    {
        // Unlike a question this returns with the box still open, and the test's thread has to
        // pump for it to be drawn and to react.
        std::unique_ptr<ProgressBox> box = ShowProgressBox(L"Downloading Missing Backups...");
        const HWND dialog = g_ChooseDlg.dialog.load();
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(MainEnabled());
        // The line takes the place of the text the box was opened with, as the check of the title
        // label below shows.
        box->Line(L"Downloading 1 of 2");
        box->Bar(BarCommand::SetMax, 2);
        box->Bar(BarCommand::Step, 0);
        PumpFor(100);
        const ChooseState* state = ChooseRecord(dialog);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(LabelStateOf(state->titleLabel).text, L"Downloading 1 of 2");
        ClickControl(dialog, IDC_CHOOSE_CANCEL);
        // The click is waiting in this thread's queue and is handled by this pumping.
        EXPECT_TRUE(PumpUntil([&] { return box->Cancelled(); }, 10000));
        PumpFor(200);
        // A cancelled box has to stay until the owner closes it, since the work behind it may
        // still be stopping. The 200 ms before this would have been enough for it to vanish.
        EXPECT_TRUE(IsWindowVisible(dialog)) << "CANCEL leaves the box open";
        box->Close();
        EXPECT_FALSE(IsWindow(dialog));
        EXPECT_TRUE(MainEnabled());
    }
    {
        std::unique_ptr<ProgressBox> box = ShowProgressBox(L"Left open");
        const HWND dialog = g_ChooseDlg.dialog.load();
        EXPECT_FALSE(MainEnabled());
        // Dropping the owner without calling Close has to close the window and give the main
        // windows back in the same way, as happens when the work leaves early.
        box.reset();
        EXPECT_FALSE(IsWindow(dialog)) << "dropped, the box closes";
        EXPECT_TRUE(MainEnabled());
    }
}

// The floating frame lies over the main window: its top is closed between the caption's column and
// the close orb's, so no button of the main window shows through there, and its fill is painted
// there as everywhere.
TEST_F(ChooseDialogTest, TheFramesTopIsClosedBetweenItsColumns)
{
    MakeMainWindows();
    std::unique_ptr<ProgressBox> box = ShowProgressBox(L"Shaped");
    const HWND frame = g_ChooseDlg.frame.load();
    ASSERT_NE(frame, nullptr);
    PumpFor(200);
    RECT client = {};
    GetClientRect(frame, &client);
    const int r = client.right;
    const int b = client.bottom;
    // Each row is a point of the frame and whether its shape holds it. In the middle the upper
    // edge is pinned from both sides: 20 pixels down is outside, 31 is inside. Distances from the
    // right and the bottom are taken from the measured size.
    ExpectWindowShape(frame, {
        {"the middle of the top, where the notch was", r / 2, 45, true},
        {"the top's upper edge between the columns", r / 2, 31, true},
        {"beside the caption's column", 135, 32, true},
        {"beside the close orb's column", r - 115, 32, true},
        {"above the top (caption)", r / 2, 20, false},
        {"the top-left corner", 2, 2, false},
        {"left of the left column", 5, 200, false},
        {"the band", r / 2, b - 20, true},
    });
    box->Close();
}

TEST_F(ChooseDialogTest, ScheduleStepsThenCancelPutsTimeAndDailyByteBack)
{
    // 23:59 makes a single step carry over the minute, the hour and the day, so the label has to
    // read "12:00 AM".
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
        // The step and the tick below have no window event to wait for, so each gets a fixed time
        // to take effect.
        Sleep(600);
        ClickControl(dialog, IDC_CHOOSE_CHECK);
        Sleep(600);
        // Read while the dialog is open: the dialog writes the program's options as the person
        // goes along, which is why CANCEL has something to put back.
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
    // Hour 0 and hour 12 are both shown as 12, with AM and PM telling them apart, and from 13 on
    // 12 is taken off: 13:30 reads "1:30 PM". The steps cross midnight both ways and noon once.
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
    // Starts with a text and a colour that no case expects, so a label left untouched fails both
    // checks.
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
    // In the expected rectangle `right` and `bottom` hold a width and a height, not edges. For a
    // 700 by 600 frame the message's CANCEL is {580, 500, 92, 30}: 92 wide and 30 high, placed
    // from the lower right corner.
    struct Case {
        int kind;
        ChooseRole role;
        RECT current;
        bool moved;
        RECT expected;
    };
    const int W = 700;
    const int H = 600;
    // The odd numbers in `current` show what is kept from it. A caption at left 40 and 77 wide
    // keeps both and gets a new top, 600 - 177 = 423; the exclusion's extra list keeps its left
    // 328 and gets the width 700 - 40 - 328 = 332. The last two rows name roles that stay where
    // they are for that kind.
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
        // A control that isn't moved gets no place, so there is nothing to compare for it.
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
    // The sizing corner is the last 40 pixels across and the last 60 down, in screen coordinates.
    // With the corner at 700, 600 the point 661, 541 is in it, while 660 or 540 is just outside.
    // Everywhere else, and for a frame of fixed size, the answer is the caption, so the frame can
    // be dragged by its surface.
    const Case cases[] = {
        {{690, 590}, true, HTBOTTOMRIGHT}, {{690, 590}, false, HTCAPTION}, {{660, 590}, true, HTCAPTION},
        {{690, 540}, true, HTCAPTION},     {{300, 300}, true, HTCAPTION},  {{661, 541}, true, HTBOTTOMRIGHT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatingHitTest(frame, c.point, c.resizable), c.expected) << c.point.x << "," << c.point.y;
    MINMAXINFO limits = {};
    // The two sizes given are the smallest the frame may be dragged to. The maximised width is
    // that same 400, while dragging may go up to 3500 by 3200.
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
    // Warms up first, so that objects made once and then kept are already counted in `before`.
    round(5);
    const int before = CountFreeBrushes();
    round(200);
    // A box that left even one brush behind would lower the number by 200, far beyond the 5
    // allowed for other changes.
    EXPECT_GE(CountFreeBrushes(), before - 5);
}

TEST_F(ChooseDialogTest, ListKindsAnswerTheRowsThePersonChose)
{
    const std::vector<std::wstring> names = {L"ALICE-2026-01-02-03-04-05.zip", L"ALICE-2026-02-03-04-05-06.zip",
                                             L"ALICE-2026-03-04-05-06-07.zip"};
    const std::vector<std::wstring> drives = {L"PhysicalDrive0", L"PhysicalDrive1"};
    // The backups form a tree in which a click turns a row's tick on or off; the drives form a
    // list in which a click replaces the choice.
    struct Case {
        const char* what;
        bool fromList;
        std::vector<int> rows; // clicked in this order
        bool selectAll;
        Action action;
        int expected;
        std::vector<std::wstring> chosen;
    };
    // The clicks {2, 0} come back as rows 0 and 2, since the answer follows the rows and not the
    // clicks. {1, 1, 2} leaves row 2 alone, as the second click takes row 1 back. Without a
    // choice, or after CANCEL, the answer is 0 and the vector comes back empty.
    const Case cases[] = {
        {"OK without a selection", false, {}, false, Action::Ok, 0, {}},
        {"two rows, in row order", false, {2, 0}, false, Action::Ok, 1, {names[0], names[2]}},
        {"a row clicked twice is not chosen", false, {1, 1, 2}, false, Action::Ok, 1, {names[2]}},
        {"SELECT ALL then CANCEL", false, {}, true, Action::Cancel, 0, {}},
        {"SELECT ALL then OK", false, {}, true, Action::Ok, 1, names},
        {"a row then CANCEL", false, {1}, false, Action::Cancel, 0, {}},
        {"one of a list", true, {1}, false, Action::Ok, 1, {drives[1]}},
        {"the list's last click counts", true, {0, 1}, false, Action::Ok, 1, {drives[1]}},
        {"a list row then the close orb", true, {0}, false, Action::CloseOrb, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> rows = c.fromList ? drives : names;
        // One bit for each row as TickedRows builds them: three rows give 7.
        const int allTicked = (1 << rows.size()) - 1;
        // Made before the Person and so destroyed after it: the clicks read the watched value and
        // the Person's thread is joined first.
        const RowWatch watch;
        std::atomic<bool> seen{true};
        Person person(c.action, [&](HWND dialog) {
            for (const int row : c.rows)
                if (!ClickShownRow(dialog, IDC_CHOOSE_MAIN, row))
                    seen = false;
            // The button's effect is waited for, because an OK that overtook it would answer with
            // fewer rows.
            if (c.selectAll && !(ClickControl(dialog, IDC_CHOOSE_SELECTALL) &&
                                 WaitUntil([&] { return RowWatch::s_rows == allTicked; }, 30000)))
                seen = false;
        });
        // `rows` goes in as what is offered and comes out as what was chosen, so each round starts
        // from a fresh copy.
        const int answer = c.fromList ? ChooseFromList(L"Restore Destination", L"Choose the drive", L"Physical Hard Drive(s)", rows)
                                      : ChooseMissingBackups(rows);
        EXPECT_NE(person.found.load(), nullptr);
        EXPECT_TRUE(seen.load()) << "a click changed no row";
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(rows, c.chosen);
    }
}

TEST_F(ChooseDialogTest, PickKindsAnswerTheSelectedRowsPath)
{
    struct Case {
        const char* what;
        bool clickRow;
        Action action;
        bool expectPath;
    };
    // OK without a row and each way of leaving without OK give the same empty path, so the caller
    // can't tell them apart and needn't.
    const Case cases[] = {
        {"OK without a row", false, Action::Ok, false},
        {"a row then OK", true, Action::Ok, true},
        {"a row then CANCEL", true, Action::Cancel, false},
        {"a row then WM_CLOSE", true, Action::WmClose, false},
    };
    const std::wstring firstPath = FirstTreeRowPath(TREE_RESTORE_TARGET);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RowWatch watch;
        std::atomic<bool> clicked{false};
        Person person(c.action, [&](HWND dialog) {
            if (c.clickRow)
                clicked = ClickShownRow(dialog, IDC_CHOOSE_MAIN, 0);
        });
        const std::wstring chosen = g_ChooseDlg.ChooseRestoreDestination();
        EXPECT_NE(person.found.load(), nullptr);
        // Where no click was asked for, `clicked` stays false, so the one comparison covers both
        // kinds of case.
        EXPECT_EQ(clicked.load(), c.clickRow) << "the click selected the row";
        ASSERT_FALSE(firstPath.empty()) << "the tree lists this computer's volumes";
        EXPECT_EQ(chosen, c.expectPath ? firstPath : std::wstring());
    }
    // The destinations' OK without a row still answers OK, with the repositories untouched.
    g_User.repositoryText.clear();
    g_User.repositories.clear();
    Person person(Action::Ok);
    // Unlike the restore destination, this dialog answers with the button and not with a path.
    EXPECT_EQ(OrvelChooseDLG::ChooseBackupDestinations(), CHOOSE_OK);
    EXPECT_EQ(g_User.choosingDestinations, 1) << "the caller clears the flag after its own follow-up";
    EXPECT_TRUE(g_User.repositoryText.empty());
    g_User.choosingDestinations = 0;
}

TEST_F(ChooseDialogTest, ADriveTickedOrUntickedByAClickIsKeptByOkAndPutBackOtherwise)
{
    const std::wstring drive = FirstTreeRowPath(TREE_BACKUP_DRIVES);
    ASSERT_FALSE(drive.empty()) << "the tree lists this computer's volumes";
    const std::vector<std::wstring> none;
    const std::vector<std::wstring> chosen = {drive};
    struct Case {
        const char* what;
        std::vector<std::wstring> before;
        Action action;
        std::vector<std::wstring> after;
    };
    // The same click ticks a drive that was not chosen and unticks one that was, so each pair
    // starts from the opposite state. OK keeps the new state; the other ways out have to bring
    // `before` back.
    const Case cases[] = {
        {"ticked then OK", none, Action::Ok, chosen},
        {"ticked then CANCEL", none, Action::Cancel, none},
        {"ticked then the close orb", none, Action::CloseOrb, none},
        {"unticked then OK", chosen, Action::Ok, none},
        {"unticked then WM_CLOSE", chosen, Action::WmClose, chosen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the dialog opens, because the tree takes its first ticks from it.
        g_Options.backupDrives = c.before;
        std::atomic<bool> toggled{false};
        const RowWatch watch;
        Person person(c.action, [&](HWND dialog) { toggled = ClickShownRow(dialog, IDC_CHOOSE_MAIN, 0); });
        g_ChooseDlg.ChooseBackupDrives();
        EXPECT_NE(person.found.load(), nullptr);
        EXPECT_TRUE(toggled.load()) << "the click changed the drive's tick";
        EXPECT_EQ(g_Options.backupDrives, c.after);
        EXPECT_FALSE(SettingsDialogOpen());
    }
}

TEST_F(ChooseDialogTest, DestinationsEditedThenCancelPutTheWholeSetBack)
{
    g_User.name = "ALICE";
    g_User.repositoryText = "Q:\\";
    g_User.repositories = {"Q:\\"};
    g_User.repositoryKeys = {""};
    g_Environment.historyFolders = {L""};
    g_User.UpdateEnv();
    // Copied after UpdateEnv, so whatever it does to these lists belongs to the state that CANCEL
    // has to bring back.
    const std::vector<std::string> repositories = g_User.repositories;
    const std::vector<std::string> keys = g_User.repositoryKeys;
    const std::vector<std::wstring> folders = g_Environment.historyFolders;
    std::vector<std::string> whileOpen;
    std::vector<std::wstring> foldersWhileOpen;
    Person person(Action::Cancel, [&](HWND dialog) {
        // Three folders with spaces between them have to become three entries, and the history
        // folders have to follow in number.
        TypeInto(dialog, IDC_CHOOSE_EDIT, L"Q:\\ S:\\ T:\\");
        // Taken before the CANCEL that follows this callback, when the edited lists are still in
        // the program's own data.
        whileOpen = g_User.repositories;
        foldersWhileOpen = g_Environment.historyFolders;
    });
    EXPECT_EQ(OrvelChooseDLG::ChooseBackupDestinations(), CHOOSE_CANCEL);
    EXPECT_EQ(whileOpen, (std::vector<std::string>{"Q:\\", "S:\\", "T:\\"})) << "the field edits the list in place";
    EXPECT_EQ(foldersWhileOpen.size(), 3u);
    EXPECT_EQ(g_User.repositoryText, "Q:\\");
    EXPECT_EQ(g_User.repositories, repositories);
    EXPECT_EQ(g_User.repositoryKeys, keys);
    EXPECT_EQ(g_Environment.historyFolders, folders);
    EXPECT_FALSE(SettingsDialogOpen());
    // Left set by the dialog whichever way it was answered; cleared here so the next test doesn't
    // start in the middle of a choice.
    g_User.choosingDestinations = 0;
}

// Adds an inventory with one rule of the user's own, saved in "Excludes.cfg" in the working
// folder. The file is removed before and after each test, so no test sees the rules of another.
class ChooseExclusionTest : public ChooseDialogTest {
protected:
    void SetUp() override
    {
        ChooseDialogTest::SetUp();
        // The file goes before the inventory is made, because a new inventory reads its exclusions
        // from it.
        DeleteFileW(L"Excludes.cfg");
        inventory_ = std::make_shared<XInventory>();
        ReplaceInventory(inventory_);
        ASSERT_TRUE(Table().add(L"C:\\Keep\\", L"*.tmp")) << "the user's own exclusion";
    }
    void TearDown() override
    {
        // The program lets go of the inventory before the fixture drops its own reference.
        ReplaceInventory(nullptr);
        inventory_.reset();
        DeleteFileW(L"Excludes.cfg");
        ChooseDialogTest::TearDown();
    }
    XExclusion& Table() { return inventory_->exclusions; }
    // The user's rules as "Excludes.cfg" holds them.
    std::vector<UserRule> SavedRules()
    {
        // A second inventory reads the file anew, so the answer is what was saved and not what the
        // first one has in memory.
        XInventory fresh;
        return UserRules(fresh.exclusions);
    }

    std::shared_ptr<XInventory> inventory_;
};

TEST_F(ChooseExclusionTest, TypedFieldsWriteTheDialogsOwnRowAndCancelLeavesTheFileAsItWas)
{
    struct Case {
        const char* what;
        bool emptyRowAlready; // the table refuses the dialog's empty row
        std::wstring directory, file;
        Action action;
        bool added;
        bool sameBytes; // "Excludes.cfg" byte for byte as before
    };
    // The OK with empty fields adds no rule, but the file may have been written again meanwhile,
    // so its bytes are not compared. The typed directory already ends in the star, so the row can
    // be compared with the text as typed.
    const Case cases[] = {
        {"typed then OK", false, L"C:\\Data\\*", L"*.bak", Action::Ok, true, false},
        {"typed then CANCEL", false, L"C:\\Data\\*", L"*.bak", Action::Cancel, false, true},
        {"typed then the close orb", false, L"C:\\Data\\*", L"*.bak", Action::CloseOrb, false, true},
        {"OK with both fields empty", false, L"", L"", Action::Ok, false, false},
        {"CANCEL after a refused row", true, L"C:\\Data\\*", L"*.bak", Action::Cancel, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.emptyRowAlready) {
            // The table takes one empty row and refuses a second, so the dialog gets no row of its
            // own to write to.
            ASSERT_TRUE(Table().add(L"", L""));
        }
        const std::vector<UserRule> rulesBefore = UserRules(Table());
        // The table saves when a rule is added, so the file exists from SetUp on; the check below
        // makes sure that two missing files can't count as equal.
        const std::string fileBefore = FileBytes("Excludes.cfg");
        ASSERT_FALSE(fileBefore.empty());
        std::vector<UserRule> whileOpen;
        Person person(c.action, [&](HWND dialog) {
            TypeInto(dialog, IDC_CHOOSE_EDIT, c.directory);
            TypeInto(dialog, IDC_CHOOSE_EDIT2, c.file);
            whileOpen = UserRules(Table());
        });
        g_ChooseDlg.ChooseCustomExclusion(L"", L"");
        EXPECT_NE(person.found.load(), nullptr);
        std::vector<UserRule> expected = rulesBefore;
        // With both fields left empty nothing was typed, so there is no row to look for while the
        // dialog is open.
        if (!c.emptyRowAlready && !c.directory.empty()) {
            expected.push_back(UserRule{c.directory, c.file});
            EXPECT_EQ(whileOpen, expected) << "the fields write the dialog's row as they change";
        }
        if (c.emptyRowAlready) {
            EXPECT_EQ(whileOpen, rulesBefore) << "no row of the table but the dialog's own is written";
        }
        // Without a rule added, the table has to be back at the rows it had before the dialog, the
        // user's own included.
        if (!c.added)
            expected = rulesBefore;
        EXPECT_EQ(UserRules(Table()), expected);
        std::vector<UserRule> saved = expected;
        // In the case with the empty row the table holds it but the file doesn't, so it is taken
        // out before the two are compared.
        saved.erase(std::remove(saved.begin(), saved.end(), UserRule{L"", L""}), saved.end());
        EXPECT_EQ(SavedRules(), saved) << "an empty row is never saved";
        if (c.sameBytes) {
            // Compared as a plain truth value, so a failure doesn't print the file's contents.
            EXPECT_TRUE(FileBytes("Excludes.cfg") == fileBefore) << "Excludes.cfg byte for byte as before";
        }
        // Back to the user's one exclusion for the next case.
        while (Table().count > Table().firstUserRule + 1)
            RemoveExclusionRow(Table(), Table().count - 1);
    }
}

TEST_F(ChooseExclusionTest, AFullTableOpensNoDialog)
{
    const int32_t before = Table().count;
    // Raises the count without filling the rows, which is enough to make the table refuse another.
    // The real count is put back at the end, before the table is used again.
    Table().count = XExclusion::kMaxRules;
    const HWND previous = g_ChooseDlg.dialog.load();
    const DWORD start = GetTickCount();
    // Nobody stands by to answer, so if a dialog did open here the call would not return by
    // itself.
    g_ChooseDlg.ChooseCustomExclusion(L"", L"");
    EXPECT_LT(GetTickCount() - start, 3000u);
    EXPECT_EQ(g_ChooseDlg.dialog.load(), previous) << "no dialog";
    EXPECT_EQ(Table().count, XExclusion::kMaxRules);
    Table().count = before;
}

TEST(RemoveExclusionRow, MovesTheLaterRowsUpAndRefusesRowsNotInUse)
{
    DeleteFileW(L"Excludes.cfg");
    XExclusion table;
    const int32_t first = table.firstUserRule;
    // The table completes a folder with a star, so "A:\" is expected back as "A:\*" below.
    ASSERT_TRUE(table.add(L"A:\\", L"*.a"));
    ASSERT_TRUE(table.add(L"B:\\", L"*.b"));
    ASSERT_TRUE(table.add(L"C:\\", L"*.c"));
    struct Case {
        int32_t row;
        bool removed;
        std::vector<UserRule> left;
    };
    // The rows run in order on one table, each starting from what the last one left. With three
    // rules, first - 1 and first + 3 lie just outside the user's rows. After first + 1 is removed
    // two are left, so first + 2 is refused although it was in use before.
    const Case cases[] = {
        {first - 1, false, {{L"A:\\*", L"*.a"}, {L"B:\\*", L"*.b"}, {L"C:\\*", L"*.c"}}},
        {first + 3, false, {{L"A:\\*", L"*.a"}, {L"B:\\*", L"*.b"}, {L"C:\\*", L"*.c"}}},
        {first + 1, true, {{L"A:\\*", L"*.a"}, {L"C:\\*", L"*.c"}}},
        {first + 2, false, {{L"A:\\*", L"*.a"}, {L"C:\\*", L"*.c"}}},
        {first, true, {{L"C:\\*", L"*.c"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoveExclusionRow(table, c.row), c.removed) << c.row;
        EXPECT_EQ(UserRules(table), c.left) << c.row;
        // After a removal `count` is the index of the row just given up, which has to hold no old
        // text.
        EXPECT_TRUE(table.directoryPatterns[table.count].empty()) << "the vacated row is emptied";
        // A new table reads the file, so this shows that a removal is saved at once and that a
        // refusal leaves the file right.
        XExclusion saved;
        EXPECT_EQ(UserRules(saved), c.left) << "saved";
    }
    DeleteFileW(L"Excludes.cfg");
}

// The settings dialogs as the program shows them, for the as-a-user driver
// (tests/Forms/choose_dialog_as_user.py), in the working folder: the schedule, whose choice is
// then saved to "Options.cfg" as the Home page saves it, and the custom exclusion over the
// exclusions of "Excludes.cfg".
ORVEL_TEST_CHILD(ShowSettingsDialogs)
{
    // A child program runs without the fixture, so it registers the classes and turns to the real
    // dialogs by itself.
    RegisterControlClasses();
    RegisterChooseDLG();
    InstallDialogPortDouble(nullptr);
    // Each failing step has its own exit code, so the driver can tell settings that could not be
    // read (2) from a schedule that could not be saved (3).
    if (g_Options.load() != 1)
        return 2;
    g_ChooseDlg.ChooseSchedule();
    if (g_Options.save() == 0)
        return 3;
    // Made here so that it reads the exclusions from the file in the working folder; the dialog
    // works on the program's current inventory and needs one in place.
    ReplaceInventory(std::make_shared<XInventory>());
    g_ChooseDlg.ChooseCustomExclusion(L"", L"");
    ReplaceInventory(nullptr);
    return 0;
}

// The options the driver starts from: no daily backup, 10:00.
ORVEL_TEST_CHILD(WriteStartingSettings)
{
    // Without the file the driver's run begins with no exclusion of the user's.
    DeleteFileW(L"Excludes.cfg");
    g_Options.dailyBackup = 0;
    g_Options.scheduleTime.wHour = 10;
    g_Options.scheduleTime.wMinute = 0;
    // save answers 0 when it fails, while an exit code of 0 means success, so the two are turned
    // round.
    return g_Options.save() != 0 ? 0 : 1;
}

// Prints the saved schedule and the user's exclusions as name=value lines.
ORVEL_TEST_CHILD(PrintSettings)
{
    // New objects are filled from the files, so what is printed is what was saved and not what
    // some dialog left in memory.
    XOptions options;
    if (options.load() != 1)
        return 1;
    std::printf("dailyBackup=%u\nhour=%u\nminute=%u\n", options.dailyBackup, options.scheduleTime.wHour,
                options.scheduleTime.wMinute);
    XExclusion table;
    for (int32_t i = table.firstUserRule; i < table.count; ++i)
        std::printf("exclusion=%ls|%ls\n", table.directoryPatterns[i].c_str(), table.filePatterns[i].c_str());
    // Output to a pipe is held back in a buffer, so it is pushed out before the child ends,
    // however it ends.
    std::fflush(stdout);
    return 0;
}

} // namespace
