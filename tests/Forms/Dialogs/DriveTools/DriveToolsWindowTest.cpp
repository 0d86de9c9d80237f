#include <gtest/gtest.h>

#include "Class/XEnvironment.h"
#include "Class/XGPTMBR.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/RowView.h"
#include "Controls/Tree/OrvelTree.h"
#include "Forms/Dialogs/DialogPortDouble.h"
#include "Forms/Dialogs/DriveTools/DriveToolsIds.h"
#include "Forms/Dialogs/DriveTools/OrvelDriveTools.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "Util/ComputerRestore/BootRecordBackups.h"
#include "tests/Forms/Dialogs/DriveTools/ScratchDisks.h"
#include "tests/support/ControlHarness.h"
#include "tests/support/FirstPaintings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OwnerPage.h"
#include "tests/support/RecordingDialogs.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

// The drive tools window as a person meets it: opened from the ">" of a restore-view tree's drive
// row over the disk fixtures, with stand-ins for the main window and the main frame, clicked and
// dragged with the display's own pointer, and checked on its controls, on the main windows and on
// the scratch disk's bytes. The window's modal wait (and its questions') runs inside the call that
// opened it, so the person's steps run from a timer of the test's thread, which those loops
// dispatch.
namespace {

// Stand-ins for the main frame and the main window that follow the count of modal windows.
LRESULT CALLBACK MainStandInProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_FLOATING_MODAL) {
        ApplyModalCount();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The questions, counted and then asked on the real choose dialog.
class CountedQuestions final : public DialogPortDouble {
public:
    bool AskOkCancel(const std::wstring& text) override
    {
        // Noted before the dialog opens, because the real call blocks until it is answered. A step
        // can therefore read asked.size() while the question is still on the screen.
        asked.push_back(text);
        return g_ChooseDlg.AskOkCancel(text);
    }
    // The remaining questions return at once without a dialog, so none of them can hold up a test
    // that expects only the OK/Cancel one.
    int ChooseMissingBackups(std::vector<std::wstring>&) override { return 0; }
    int AskThreeWay(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&) override
    {
        return 0;
    }
    void ShowChooseMessage(const std::wstring&) override {}
    int ChooseFromList(const std::wstring&, const std::wstring&, const std::wstring&,
                       std::vector<std::wstring>&) override
    {
        return 0;
    }
    std::unique_ptr<ProgressBox> ShowProgressBox(const std::wstring&) override { return nullptr; }
    void ReportLoginResult(OpenSSL*) override {}

    std::vector<std::wstring> asked;
};

// Looks the record up afresh and gives null once the window is destroyed, even if the global still
// holds its old handle. Steps poll this to learn that the window has gone, and should not keep the
// pointer from one step to the next.
DriveToolsState* Tools()
{
    const HWND window = g_DriveTools.window.load();
    return window != nullptr && IsWindow(window) ? static_cast<DriveToolsState*>(FloatingRecord(window)) : nullptr;
}

// With no window open the text is empty, so a step may poll it at any time, but it must be copied
// before the window closes if it is to be checked afterwards.
std::wstring Information()
{
    const DriveToolsState* tools = Tools();
    return tools != nullptr ? LabelStateOf(tools->informationLabel).text : std::wstring();
}

// Null when the window is gone or has no such control; ClickOn turns that null into false, which
// fails the check around the click.
HWND CommandButton(int id)
{
    const DriveToolsState* tools = Tools();
    return tools != nullptr ? GetDlgItem(tools->pane, id) : nullptr;
}

// The open question's dialog window; null while none is shown.
HWND Question()
{
    // The dialog counts as a question only while it is visible and has an OK button, so a handle
    // that is merely stored, or a dialog without that button, is not mistaken for one.
    const HWND dialog = g_ChooseDlg.dialog.load();
    return dialog != nullptr && IsWindow(dialog) && IsWindowVisible(dialog) &&
                   GetDlgItem(dialog, IDC_CHOOSE_OK) != nullptr
               ? dialog
               : nullptr;
}

// The input reaches the window by way of the display, like a person's, so callers look for its
// effect in a later step and not right after this call.
bool Xdotool(const std::wstring& arguments)
{
    return StartLinuxProgram(L"/usr/bin/xdotool", arguments);
}

std::wstring At(POINT point)
{
    return std::to_wstring(point.x) + L" " + std::to_wstring(point.y);
}

// The centre is in screen coordinates and goes to xdotool unchanged, so the display and the window
// system must share one origin and scale.
POINT CentreOf(HWND window)
{
    RECT place = {};
    GetWindowRect(window, &place);
    return POINT{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
}

bool ClickOn(HWND window)
{
    // The pause lets the window under the pointer take in the move before the press arrives.
    return window != nullptr && Xdotool(L"mousemove " + At(CentreOf(window)) + L" sleep 0.15 click 1");
}

RECT ScreenRect(HWND window)
{
    RECT place = {};
    GetWindowRect(window, &place);
    return place;
}

// A control's rectangle relative to the window's top-left corner.
RECT InPane(HWND control)
{
    // Both rectangles are in screen coordinates, so subtracting the pane's corner cancels any move
    // of the whole window: a control 20 pixels inside the pane stays at 20 wherever the frame is
    // dragged. The window must be open, as Tools() is not checked here.
    const RECT pane = ScreenRect(Tools()->pane);
    RECT place = ScreenRect(control);
    OffsetRect(&place, -pane.left, -pane.top);
    return place;
}

// A point of the frame that the window on it leaves uncovered, on its right edge at `fromBottom`
// pixels above the frame's client bottom; the frame's client area must reach past the window.
bool ExposedFramePoint(int fromBottom, POINT& point)
{
    const DriveToolsState* tools = Tools();
    const RECT frame = ScreenRect(tools->frame);
    const RECT pane = ScreenRect(tools->pane);
    POINT clientEnd = {0, 0};
    RECT client = {};
    // The client rectangle starts at 0,0, so its far corner has to be converted to screen
    // coordinates before it can be compared with the pane's edge.
    GetClientRect(tools->frame, &client);
    clientEnd = POINT{client.right, client.bottom};
    ClientToScreen(tools->frame, &clientEnd);
    // With the minimum of 3 uncovered pixels the midpoint below falls on the middle one, clear of
    // both the pane and the frame's border.
    if (clientEnd.x - pane.right < 3) {
        ADD_FAILURE() << "the frame's client area ends at " << clientEnd.x << ", the window at " << pane.right
                      << " (frame " << frame.left << ".." << frame.right << ")";
        return false;
    }
    point = POINT{(pane.right + clientEnd.x) / 2, clientEnd.y - fromBottom};
    return true;
}

// What a person does at the open window, step by step: each step is polled at every tick until it
// answers true, for at most its time; a step that runs out fails the test and the person closes
// the question and the window, so that the opening call returns.
class Person {
public:
    // A timer callback without a window carries no pointer to its owner, so Tick finds the object
    // through this static. Only one Person may be alive at a time.
    Person() { current_ = this; }
    // Stops the timer and clears the static, so that a tick already queued finds no object to work
    // on.
    ~Person()
    {
        if (timer_ != 0)
            KillTimer(nullptr, timer_);
        current_ = nullptr;
    }
    Person(const Person&) = delete;
    Person& operator=(const Person&) = delete;

    // The text behind `what` is not copied, so pass a literal. Whatever a step captures by
    // reference must live until the steps have run. A step must not add further steps, because
    // Advance holds a reference into the vector while the step runs.
    Person& Then(const char* what, std::function<bool()> step, DWORD timeoutMs = 15000)
    {
        steps_.push_back(Step{what, std::move(step), timeoutMs});
        return *this;
    }
    // Runs `action` once and goes on.
    Person& Do(const char* what, std::function<void()> action)
    {
        return Then(what, [action] {
            action();
            return true;
        });
    }
    // Lets `milliseconds` pass.
    Person& Wait(DWORD milliseconds)
    {
        // Advance sets stepStart_ before it tries a step, so the time counts from that step's turn
        // and not from when it was queued. The condition is tested before the time limit, so a
        // late tick still passes; the unsigned difference also stays right when the tick count
        // wraps.
        return Then("wait", [this, milliseconds] { return GetTickCount() - stepStart_ >= milliseconds; },
                    milliseconds + 5000);
    }
    // Call this before the call that opens the window, which does not return by itself. The timer
    // belongs to the thread and not to a window, so whichever loop is running on the thread
    // dispatches it, about every 50 ms.
    void Start() { timer_ = SetTimer(nullptr, 0, 50, Tick); }
    // Needs both the steps used up and the window gone. GiveUp also uses the steps up, so a failed
    // run can finish too.
    bool Finished() const { return next_ >= steps_.size() && Tools() == nullptr; }

private:
    struct Step {
        const char* what;
        std::function<bool()> done;
        DWORD timeoutMs;
    };

    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        // A step may itself run a message loop, and the timer can fire inside it. The flag drops
        // that nested tick; without it the same step would be entered a second time before it had
        // returned.
        if (current_ != nullptr && !current_->inTick_)
            current_->Advance();
    }

    // Completes at most one step per tick. The next step is first tried on a later tick, which
    // gives messages posted by the previous one a chance to be handled.
    void Advance()
    {
        inTick_ = true;
        if (aborted_) {
            GiveUp();
        } else if (next_ < steps_.size()) {
            // Zero marks a run that has not ticked yet, so the first step's time starts at the
            // first tick and not at Start.
            if (stepStart_ == 0)
                stepStart_ = GetTickCount();
            const Step& step = steps_[next_];
            if (step.done()) {
                ++next_;
                stepStart_ = GetTickCount();
            } else if (GetTickCount() - stepStart_ > step.timeoutMs) {
                ADD_FAILURE() << "step \"" << step.what << "\" did not come to pass";
                // Closing is left to the following ticks, and each of them repeats GiveUp until
                // the window is gone.
                aborted_ = true;
            }
        }
        inTick_ = false;
    }

    void GiveUp()
    {
        // The question is closed first, since the window beneath takes no clicks while it is up; a
        // later tick then finds no question and ends the window. The messages are posted, so the
        // tick returns before they are handled.
        next_ = steps_.size();
        if (const HWND question = Question())
            PostMessageW(question, WM_COMMAND, MAKEWPARAM(IDC_CHOOSE_CLOSE, 0), 0);
        else if (const DriveToolsState* tools = Tools())
            PostMessageW(tools->pane, WM_COMMAND, MAKEWPARAM(IDC_DT_EXIT, CN_ACTIVATE), 0);
    }

    static Person* current_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    DWORD stepStart_ = 0;
    UINT_PTR timer_ = 0;
    bool inTick_ = false;
    bool aborted_ = false;
};
Person* Person::current_ = nullptr;

class DriveToolsWindowTest : public ::testing::Test {
protected:
    // Window classes belong to the process, so registering them once serves all the tests. A test
    // that unregisters one has to register it again before it ends.
    static void SetUpTestSuite()
    {
        RegisterControlClasses();
        RegisterChooseDLG();
        RegisterDriveTools();
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = MainStandInProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"DriveToolsTestMain";
        RegisterClassExW(&windowClass);
    }

    void SetUp() override
    {
        // The helpers that look up volumes dereference the manifest unchecked, so nothing can run
        // without it.
        ASSERT_NE(RawDevice::Manifest(), nullptr);
        // The images go back first and the scan follows, so that the cached volumes describe the
        // restored disks and not what an earlier test wrote.
        ResetScratchDisks();
        RescanDrives();
        InstallDialogPortDouble(&questions_);
        g_WindowHidden = 0;
        // Parks the pointer in the corner, outside the windows made at 40,40, so that no control
        // starts out under it.
        Xdotool(L"mousemove 5 5");
        // The folder is named after the test, which keeps one test's downloads and logs apart from
        // another's.
        scratch_ = MakeScratchDir(L"DriveToolsWindow-" +
                                  ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        savedTemp_ = g_Environment.tempFolder;
        g_Environment.tempFolder = scratch_ + L"\\";
        mainFrame_ = CreateWindowExW(0, L"DriveToolsTestMain", L"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 900,
                                     700, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        mainWindow_ = CreateWindowExW(0, L"DriveToolsTestMain", L"main", WS_POPUP | WS_VISIBLE, 40, 40, 883, 690,
                                      mainFrame_, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(mainWindow_, nullptr) << "windows need a display (DISPLAY)";
        g_FrameWindow = mainFrame_;
        g_MainWindow = mainWindow_;
        PumpFor(100);
    }

    void TearDown() override
    {
        // Removes the download callback before the fixture goes, because it captures `this`; the
        // dialog double is replaced for the same reason, being a member of the fixture. The
        // shell's globals are cleared before their windows are destroyed.
        SetSavedImageDownload({});
        InstallRecordingDialogs();
        g_Pages.explorer = nullptr;
        g_FrameWindow = nullptr;
        g_MainWindow = nullptr;
        DestroyWindow(mainWindow_);
        DestroyWindow(mainFrame_);
        g_Environment.tempFolder = savedTemp_;
        Pump();
        RescanDrives();
    }

    // Not the opposite of MainDisabled: with just one of the two windows enabled both are false,
    // so a half-applied modal count fails either check.
    bool MainEnabled() const { return IsWindowEnabled(mainFrame_) && IsWindowEnabled(mainWindow_); }
    bool MainDisabled() const { return !IsWindowEnabled(mainFrame_) && !IsWindowEnabled(mainWindow_); }

    // Serves the backup's images to the restores, counting the downloads.
    void ServeImages(const Backup& backup)
    {
        // The map is copied into the callback, which outlives this call. Its keys are record
        // addresses, so only the backup's own records are found; another record gives false, yet
        // is still counted as a download.
        const std::map<XFile*, std::string> images = backup.Images();
        SetSavedImageDownload([this, images](XFile* record, const std::wstring& folder) {
            ++downloads_;
            const auto image = images.find(record);
            return image != images.end() && WriteFileBytes(folder + XWString(record->name), image->second);
        });
    }

    // The restore explorer's tree in its drives view, on a page that the shell takes for the
    // explorer's.
    HWND MakeExplorerTree(const Backup& backup)
    {
        g_Pages.explorer = mainWindow_;
        const HWND tree = CreateOrvelTree(mainWindow_, IDC_EXPLORER_TREE, RECT{10, 10, 420, 640}, 0, 0xFF141414,
                                          TREE_RESTORE_VIEW, nullptr);
        OrvelTreeState& rows = *TreeRecord(tree);
        // The inventory and the view must be set before BuildTreeRows, which makes the rows from
        // them. The tree takes a share of the inventory, so the backup's records stay alive for
        // it.
        rows.inventory = backup.Shared();
        rows.drivesView = 1;
        BuildTreeRows(tree, false);
        return tree;
    }

    CountedQuestions questions_;
    int downloads_ = 0;
    HWND mainFrame_ = nullptr;
    HWND mainWindow_ = nullptr;
    std::wstring scratch_;
    std::wstring savedTemp_;
};

// The member pointer chooses which text to compare. The first match wins and -1 means none, which
// the tests use both to find a row and to show that one has gone.
int RowWith(const OrvelTreeState& tree, std::wstring TreeRow::*field, const std::wstring& value)
{
    for (size_t i = 0; i < tree.rows.size(); ++i)
        if (tree.rows[i].*field == value)
            return static_cast<int>(i);
    return -1;
}

int RowWithPath(const OrvelTreeState& tree, const std::wstring& path)
{
    return RowWith(tree, &TreeRow::path, path);
}

// One long visit: open from the tree, show the MBR, restore it through the question, then move,
// resize and close the window. Later steps build on what earlier ones left, so their order
// matters.
TEST_F(DriveToolsWindowTest, AsAUserFromTheTreesToolsButtonToTheRestoredMbr)
{
    // Read before the patch below, so the backup carries the old signature. Bytes 440 to 443 lie
    // within the first 512, and the comparison of that sector after the restore therefore fails
    // unless the signature came back.
    const std::string pristine = ReadFileBytes(ImagePath("scratch-mbr.img"));
    const std::string mbrImage = pristine.substr(0, kMbrImageSize);
    Patch("scratch-mbr.img", 440, "\x11\x22\x33\x44"); // S:'s disk signature changed since the backup
    RescanDrives();
    Backup backup;
    backup.Volume(L"S:\\", mbrImage, pristine.substr(static_cast<size_t>(Offset(L'S')), kVbrImageSize));
    ServeImages(backup);
    // Disk 9's image is not among those stamped, so the restore itself leaves the stamps equal,
    // while a write that strayed to one of the listed images would change them.
    const auto others = OtherImageStamps();
    std::wstring currentMbr;
    {
        // Read after the patch, so the expected text describes the disk as the window will find it
        // and not as the backup holds it.
        XGPTMBR holder;
        holder.ReadMBR(kDisk9);
        currentMbr = holder.PrintMBR();
    }

    const HWND tree = MakeExplorerTree(backup);
    OrvelTreeState& rows = *TreeRecord(tree);
    const int disk9 = RowWithPath(rows, kDisk9);
    ASSERT_GE(disk9, 0);
    // Brings the row to the top of the view, or as near as the last allowed scroll position
    // permits; the click point below depends on the resulting firstRow.
    rows.firstRow = std::min(disk9, LastFirstRow(rows.RowCount(), rows.visibleRows));
    InvalidateRect(tree, nullptr, FALSE);
    UpdateWindow(tree);
    RECT client = {};
    GetClientRect(tree, &client);
    // The button sits at the row's right end, which the scroll bar pushes inwards when shown. One
    // row height is skipped above the first row: if disk 9 is that row, y is kRowHeight + 11.
    const int right = rows.scrollBarShown ? client.right - kRowScrollBarWidth : client.right;
    const POINT tools = {right - 8, kRowHeight * (disk9 - rows.firstRow + 1) + 11};

    // Lives outside the steps because they fill it in two stages: the drag step stores the frame,
    // and the resize step stores it again together with the controls' places.
    struct Place {
        RECT close, title, information;
        std::vector<RECT> commands;
        RECT frame;
    } before;
    bool disabledAtOpen = false;
    bool disabledAfterRestore = false;
    Person person;
    person
        .Then("the window opens on disk 9",
              [&] { return Information().rfind(L"Information for drive: \\\\.\\PhysicalDrive9\n", 0) == 0; })
        .Do("look",
            [&] {
                disabledAtOpen = MainDisabled();
                EXPECT_TRUE(SaveScreenshot(L"drive-tools-open.png"));
                EXPECT_EQ(ButtonStateOf(CommandButton(IDC_DT_RESTORE_MBR)).caption, L"Restore MBR");
            })
        .Do("click MBR", [&] { EXPECT_TRUE(ClickOn(CommandButton(IDC_DT_MBR))); })
        .Then("the drive's MBR is shown", [&] { return Information() == currentMbr; })
        .Do("hold Restore MBR for a second",
            [&] {
                // A row the rebuild after the refresh drops.
                rows.rows.push_back(TreeRow{});
                rows.rows.back().text = L"stale row";
                // The button stays down across many timer ticks. Had it repeated while held, more
                // than one question would have been counted by the next look.
                Xdotool(L"mousemove " + At(CentreOf(CommandButton(IDC_DT_RESTORE_MBR))) +
                        L" sleep 0.15 mousedown 1 sleep 1 mouseup 1");
            })
        .Then("the question comes", [&] { return Question() != nullptr; })
        .Wait(800)
        .Do("under the question, click Close and GPT",
            [&] {
                // The clicks on Close and GPT are meant to have no effect, so each is given 800 ms
                // before the later step checks that the window and its text are unchanged.
                EXPECT_EQ(questions_.asked.size(), 1u) << "a held button asks once";
                EXPECT_TRUE(ClickOn(CommandButton(IDC_DT_CLOSE)));
            })
        .Wait(800)
        .Do("click GPT", [&] { EXPECT_TRUE(ClickOn(CommandButton(IDC_DT_GPT))); })
        .Wait(800)
        .Do("answer OK",
            [&] {
                EXPECT_NE(Tools(), nullptr) << "Close did nothing under the question";
                EXPECT_EQ(Information(), currentMbr) << "GPT did nothing under the question";
                EXPECT_EQ(questions_.asked.size(), 1u);
                EXPECT_TRUE(ClickOn(GetDlgItem(Question(), IDC_CHOOSE_OK)));
            })
        .Then("the MBR is restored and the drive refreshed",
              [&] { return Information().find(L"Drive MBR Refreshed Successfully!!!\n") != std::wstring::npos; },
              30000)
        .Do("look at the report, the disk and the tree",
            [&] {
                // The question has closed but the tools window is still open, so the main windows
                // must not have been enabled along with the question's end.
                disabledAfterRestore = Question() == nullptr && MainDisabled();
                EXPECT_NE(Information().find(L"Target Volume: \\\\.\\PhysicalDrive9\n\nSource Volume: S:\\\n\n"
                                             L"MBR Restored!!!\n"),
                          std::wstring::npos)
                    << ToNarrow(Information());
                EXPECT_EQ(ReadFileBytes(ImagePath("scratch-mbr.img")).substr(0, 512), mbrImage.substr(0, 512));
                EXPECT_EQ(downloads_, 1);
                EXPECT_EQ(OtherImageStamps(), others) << "another disk image changed";
                EXPECT_EQ(RowWith(rows, &TreeRow::text, L"stale row"), -1) << "the tree was rebuilt";
                EXPECT_GE(RowWithPath(rows, kDisk9), 0);
                EXPECT_TRUE(SaveScreenshot(L"drive-tools-restored.png"));
            })
        .Do("drag the frame by its right edge",
            [&] {
                before.frame = ScreenRect(Tools()->frame);
                POINT edge = {};
                // The two relative moves add up to -60 - 1 = -61 across and 40 + 1 = 41 down, the
                // distance the next step waits for. The `--` keeps xdotool from reading -60 as an
                // option. If no point is exposed, nothing is dragged and that step runs out.
                if (ExposedFramePoint(200, edge))
                    Xdotool(L"mousemove " + At(edge) + L" sleep 0.2 mousedown 1 sleep 0.2 mousemove_relative -- -60 40 "
                                                       L"sleep 0.2 mousemove_relative -- -1 1 sleep 0.2 mouseup 1");
            })
        .Then("the frame moved and the window with it",
              [&] {
                  const RECT now = ScreenRect(Tools()->frame);
                  return now.left == before.frame.left - 61 && now.top == before.frame.top + 41;
              })
        .Do("resize",
            [&] {
                // Measured again after the drag, as the resize is judged against the window's
                // present place and size.
                const RECT frame = ScreenRect(Tools()->frame);
                const RECT pane = ScreenRect(Tools()->pane);
                EXPECT_EQ(pane.left, frame.left) << "the window followed the frame";
                EXPECT_EQ(pane.top, frame.top);
                before.frame = frame;
                before.close = InPane(Tools()->closeButton);
                before.title = InPane(Tools()->titleLabel);
                before.information = InPane(Tools()->informationLabel);
                before.commands.clear();
                for (const HWND button : Tools()->commandButtons)
                    before.commands.push_back(InPane(button));
                // The size the system's sizing loop ends with (under Wine's own loop a pointer drag from
                // the corner, though answered as the sizing corner, moves the frame instead).
                SetWindowPos(Tools()->frame, nullptr, 0, 0, frame.right - frame.left + 80, frame.bottom - frame.top + 60,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            })
        .Then("the frame grew",
              [&] {
                  const RECT now = ScreenRect(Tools()->frame);
                  return now.right - now.left == before.frame.right - before.frame.left + 80 &&
                         now.bottom - now.top == before.frame.bottom - before.frame.top + 60;
              })
        .Wait(500)
        .Do("look at the controls",
            [&] {
                // Close keeps its distance from the bottom right corner, so it moves by the full
                // 80 and 60. The title stretches to the frame's width less 60: a frame grown from
                // 900 to 980 gives 920. The text and the command buttons stay where they were.
                const RECT close = InPane(Tools()->closeButton);
                EXPECT_EQ(close.left, before.close.left + 80);
                EXPECT_EQ(close.top, before.close.top + 60);
                const RECT title = InPane(Tools()->titleLabel);
                EXPECT_EQ(title.right - title.left, before.frame.right - before.frame.left + 80 - 60);
                const RECT information = InPane(Tools()->informationLabel);
                EXPECT_TRUE(EqualRect(&before.information, &information));
                for (size_t i = 0; i < before.commands.size(); ++i) {
                    const RECT now = InPane(Tools()->commandButtons[i]);
                    EXPECT_TRUE(EqualRect(&before.commands[i], &now)) << "command button " << i << " moved";
                }
                const RECT frame = ScreenRect(Tools()->frame);
                const RECT pane = ScreenRect(Tools()->pane);
                // The pane shares the frame's top left corner and is 17 narrower and 10 lower,
                // which leaves the uncovered strip at the right that the drag took hold of.
                EXPECT_EQ(pane.right - pane.left, frame.right - frame.left - 17);
                EXPECT_EQ(pane.bottom - pane.top, frame.bottom - frame.top - 10);
                EXPECT_TRUE(SaveScreenshot(L"drive-tools-resized.png"));
                EXPECT_TRUE(MainDisabled());
            })
        // The drag's click raised the frame over its window on the display (Wine keeps no owned
        // window above its owner there), so the window is closed from the keyboard: Alt+F4.
        .Do("close with Alt+F4", [&] { PostMessageW(Tools()->frame, WM_SYSCOMMAND, SC_CLOSE, 0); })
        .Then("the window goes", [&] { return Tools() == nullptr; });
    // The timer has to run before the click, because the tree opens the window while handling it
    // and the steps are what close the window again.
    person.Start();
    EXPECT_TRUE(RealClick(tree, tools.x, tools.y, 1, [&] { return person.Finished(); }, 180000))
        << "the tree's click returned";
    EXPECT_TRUE(disabledAtOpen) << "the main windows are disabled while the window is open";
    EXPECT_TRUE(disabledAfterRestore) << "the question's close left the main windows disabled";
    EXPECT_TRUE(PumpUntil([&] { return MainEnabled(); })) << "the main windows come back";
    EXPECT_EQ(OpenModalWindows(), 0);
    EXPECT_EQ(g_DriveTools.frame.load(), nullptr);
}

// Pairs each way of closing with a different kind of item: a volume, a whole disk and a letter
// with no drive. The first line of the text is checked for each as well.
TEST_F(DriveToolsWindowTest, TheCloseButtonTheXOrbAndTheFramesCloseEachEndTheWindow)
{
    enum class Way { CloseButton, Orb, FrameClose };
    const struct {
        const char* what;
        Way way;
        std::wstring item;
        std::wstring firstLine;
    } cases[] = {
        {"Close", Way::CloseButton, L"S:\\", L"Information for drive: S:\\\n"},
        {"X", Way::Orb, kDisk9, L"Information for drive: \\\\.\\PhysicalDrive9\n"},
        {"Alt+F4", Way::FrameClose, L"K:\\", L"No drive or volume found for K:\\\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring shown;
        bool disabled = false;
        // Made anew in each pass, so the previous one has stopped its timer and given up the
        // static before the next takes it.
        Person person;
        // Waits until the interim text has been replaced; otherwise the text saved in the next
        // step could be the notice and not the drive's information.
        person.Then("the window opens", [&] { return Tools() != nullptr && !Information().empty() &&
                                                     Information() != L"Getting Drive Information\n"; })
            .Do("close it",
                [&] {
                    shown = Information();
                    disabled = MainDisabled();
                    if (c.way == Way::CloseButton)
                        EXPECT_TRUE(ClickOn(CommandButton(IDC_DT_CLOSE)));
                    else if (c.way == Way::Orb)
                        EXPECT_TRUE(ClickOn(Tools()->closeOrb));
                    else
                        PostMessageW(Tools()->frame, WM_SYSCOMMAND, SC_CLOSE, 0);
                })
            .Then("the window goes", [&] { return Tools() == nullptr; });
        person.Start();
        OpenDriveTools(c.item, nullptr, nullptr);
        EXPECT_TRUE(PumpUntil([&] { return person.Finished(); }));
        // A reverse search from position 0 can match only at the very start, so this tests a
        // prefix.
        EXPECT_EQ(shown.rfind(c.firstLine, 0), 0u) << ToNarrow(shown);
        EXPECT_TRUE(disabled);
        EXPECT_TRUE(PumpUntil([&] { return MainEnabled(); }));
        EXPECT_EQ(OpenModalWindows(), 0);
    }
}

// Opened for a row whose drive is not found, the window says so; each press of a write button
// says it again under that button's name, so that the press is seen to be taken, and asks nothing.
TEST_F(DriveToolsWindowTest, EachWritePressOnARowNotFoundSaysSoAgain)
{
    const std::wstring opened = L"No drive or volume found for K:\\\n";
    std::vector<std::wstring> shown;
    Person person;
    person.Then("the window opens", [&] { return Tools() != nullptr && Information() == opened; });
    // The steps run after this loop has ended, so the id and the expected text are captured by
    // value; references to them would dangle.
    for (const int id : {IDC_DT_RESTORE_MBR, IDC_DT_FORMAT, IDC_DT_RESTORE_VBR}) {
        const std::wstring wanted = std::wstring(DriveToolsCommandCaption(id)) +
                                    L": No drive or volume found for K:\\\nNothing was written.\n";
        person.Do("press the button", [id] { EXPECT_TRUE(ClickOn(CommandButton(id))); })
            .Then("the text names the press", [&shown, wanted] {
                if (Information() != wanted)
                    return false;
                // Reached only on a match, after which the step is done, so each button adds
                // exactly one entry and three are expected.
                shown.push_back(Information());
                return true;
            });
    }
    person.Do("close", [] {
            EXPECT_TRUE(SaveScreenshot(L"drive-tools-not-found.png"));
            EXPECT_TRUE(ClickOn(CommandButton(IDC_DT_CLOSE)));
        })
        .Then("the window goes", [] { return Tools() == nullptr; });
    person.Start();
    OpenDriveTools(L"K:\\", nullptr, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return person.Finished(); }));
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_TRUE(questions_.asked.empty()) << "asked with nothing to act on";
    EXPECT_TRUE(PumpUntil([&] { return MainEnabled(); }));
}

// The window comes whole: the display is given its frame, its pane and every control only once each
// has painted its first picture.
TEST_F(DriveToolsWindowTest, TheDisplayIsGivenTheWindowWhole)
{
    bool onDisplay = false;
    // Starts out holding a complaint, which the look replaces with its findings; if the look never
    // runs, the test still fails with a clear reason.
    std::vector<std::string> notWhole = {"the window was never looked at"};
    // Has to exist before the window is opened, so that the first paintings take place while it is
    // watching.
    const FirstPaintings paintings;
    Person person;
    person.Then("the window shows", [&] { return Tools() != nullptr && IsWindowVisible(Tools()->pane); })
        .Do("look at it",
            [&] {
                onDisplay = OnDisplay(Tools()->frame) && OnDisplay(Tools()->pane);
                notWhole = paintings.NotWholeWhenShown(Tools()->pane);
                PostMessageW(Tools()->frame, WM_SYSCOMMAND, SC_CLOSE, 0);
            })
        .Then("the window goes", [&] { return Tools() == nullptr; });
    person.Start();
    OpenDriveTools(L"K:\\", nullptr, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return person.Finished(); }));
    EXPECT_TRUE(onDisplay) << "the frame and the pane on the display while the window was open";
    for (const std::string& part : notWhole)
        ADD_FAILURE() << part;
}

TEST_F(DriveToolsWindowTest, AWindowThatCannotBeMadeIsLoggedAndTheCallReturnsAtOnce)
{
    // With its classes gone the window can't be created, which forces the failure path. No Person
    // is started, because no window should appear that would need closing.
    UnregisterClassW(L"ORVELDT", GetModuleHandleW(nullptr));
    UnregisterClassW(L"ORVELTRANSDT", GetModuleHandleW(nullptr));
    LogCapture log(scratch_ + L"\\log.txt");
    OpenDriveTools(kDisk9, nullptr, nullptr);
    const std::vector<std::string> lines = log.Messages();
    // Registered again before the checks, so later tests find the classes whatever this one's
    // outcome.
    RegisterDriveTools();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Failed creating main window") != std::string::npos;
    }));
    // A failed opening must leave no modal count behind; otherwise the main windows would stay
    // disabled with nothing on the screen to close.
    EXPECT_TRUE(MainEnabled());
    EXPECT_EQ(OpenModalWindows(), 0);
    EXPECT_EQ(g_DriveTools.window.load(), nullptr);
}

} // namespace
