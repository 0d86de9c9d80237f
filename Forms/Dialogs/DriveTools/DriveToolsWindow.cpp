/*
 * Runs the modal drive tools window: OpenDriveTools creates it, fills in the row, controls and
 * first text, then waits until it is answered. Messages pass through the guarded procedures to the
 * shared floating-window handling first, and what is left reaches Command, which opens the menu,
 * closes the window or runs a boot-record command. The running flag in the shared DriveToolsState
 * ties these together: while it is set, no second command, menu or close gets through.
 */
#include "Forms/Dialogs/DriveTools/OrvelDriveTools.h"

#include "Class/XCache.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/Tree/OrvelTree.h"
#include "Controls/WindowGuard.h"
#include "Forms/Dialogs/DriveTools/DriveInformation.h"
#include "Forms/Dialogs/DriveTools/DriveToolsIds.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/Pages.h"
#include "Base/DialogPort.h"

// Create stores the open window's handles here and OpenDriveTools clears them after the wait.
OrvelDriveTools g_DriveTools;

namespace {

constexpr wchar_t kFrameClass[] = L"ORVELTRANSDT";
constexpr wchar_t kWindowClass[] = L"ORVELDT";
constexpr int kWidth = 500;
constexpr int kHeight = 600;
// Put into the state after the window is made at kHeight. MakeControls sizes the information label
// from it: 400 - 100 gives a height of 300, so the label runs from 100 to 400 and ends above the
// first button row at 420.
constexpr int kOpenHeight = 400;
constexpr uint32_t kTextColour = 0xFFF0F0F0;

struct CommandButton {
    int id;
    // Holds left, top, width and height, not the usual right and bottom: {80, 420, 92, 30} is a
    // button 92 wide and 30 high.
    RECT place;
};

// In the order of DriveToolsState::commandButtons.
const CommandButton kCommandButtons[kDriveToolsCommandCount] = {
    {IDC_DT_GPT, RECT{80, 420, 92, 30}},
    {IDC_DT_VBR, RECT{80, 460, 92, 30}},
    {IDC_DT_MBR, RECT{80, 500, 92, 30}},
    {IDC_DT_RESTORE_GPT, RECT{180, 420, 92, 30}},
    {IDC_DT_RESTORE_VBR, RECT{180, 460, 92, 30}},
    {IDC_DT_RESTORE_MBR, RECT{180, 500, 92, 30}},
    {IDC_DT_FORMAT, RECT{280, 420, 92, 30}},
};

void ShowText(const DriveToolsState& state, const std::wstring& text)
{
    // Without a pane there is no label to write to, so the text is dropped; a command can still
    // report after its window has ended.
    if (state.pane != nullptr)
        SetLabelText(state.informationLabel, text.c_str(), kTextColour);
}

// The restore explorer's tree, rescanned after the drive's table changed.
void RebuildExplorerTree()
{
    // With no explorer page open there is no tree to rebuild.
    if (g_Pages.explorer != nullptr)
        BuildTreeRows(GetDlgItem(g_Pages.explorer, IDC_EXPLORER_TREE), true);
}

// While a command runs it may ask a question, whose own loop dispatches this thread's messages:
// the window and its frame take no input meanwhile, and come back however the command ends.
class RunningCommand {
public:
    explicit RunningCommand(DriveToolsState& state) : state_(state)
    {
        state_.running = true;
        Enable(FALSE);
    }
    // Runs on an exception as well as on a normal return, so the window cannot stay disabled after
    // a failed command.
    ~RunningCommand()
    {
        state_.running = false;
        Enable(TRUE);
    }
    // A copy's destructor would enable the window while the command still runs.
    RunningCommand(const RunningCommand&) = delete;
    RunningCommand& operator=(const RunningCommand&) = delete;

private:
    void Enable(BOOL enable)
    {
        // The handles are read afresh on each call, and null ones are skipped.
        for (const HWND window : {state_.frame, state_.pane})
            if (window != nullptr)
                EnableWindow(window, enable);
    }
    DriveToolsState& state_;
};

void RunCommand(DriveToolsState& state, int id)
{
    // A command started from within a question's message loop ends here, so two commands never
    // overlap.
    if (state.running)
        return;
    RunningCommand running(state);
    // The row is copied: the command outlives nothing of the window's, but its question's loop
    // could see the window end (the program's quit).
    const DriveToolsRow row = state.row;
    DriveToolsActions actions;
    actions.ask = [](const std::wstring& question) { return AskOkCancel(question); };
    // Captures the state by reference, which holds because the actions live only until this
    // function returns.
    actions.show = [&state](const std::wstring& text) { ShowText(state, text); };
    actions.rebuildTree = RebuildExplorerTree;
    RunDriveToolsCommand(id, row, actions);
}

// Refused while a command runs, since that command still uses the state. Otherwise every way of
// closing gives the same answer: an empty result and FLOATING_CANCEL.
void Close(DriveToolsState& state)
{
    if (state.running)
        return;
    state.resultText.clear();
    AnswerFloating(state, FLOATING_CANCEL);
}

// Buttons act on the release that ends their own press (a held button's repeat ticks start
// nothing), the orbs on their click.
void Command(DriveToolsState& state, int id, int code)
{
    switch (id) {
    // The title and information labels are created with this id too, so their notifications also
    // arrive here.
    case IDC_DT_MENU:
        if (code == CN_ACTIVATE && !state.running)
            OpenFloatingMenu(state);
        return;
    case IDC_DT_EXIT:
        if (code == CN_ACTIVATE)
            Close(state);
        return;
    case IDC_DT_CLOSE:
        if (code == CN_CLICK)
            Close(state);
        return;
    // Any other id is passed on as a command; RunDriveToolsCommand ignores one it does not know.
    default:
        if (code == CN_CLICK)
            RunCommand(state, id);
        return;
    }
}

LRESULT WindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT answer = 0;
    // The shared handling sees every message first; null means there is nothing left to do here
    // but return its answer.
    auto* state = static_cast<DriveToolsState*>(FloatingPaneFirst(window, message, wParam, lParam, answer));
    if (state == nullptr)
        return answer;
    switch (message) {
    case WM_COMMAND:
        Command(*state, LOWORD(wParam), HIWORD(wParam));
        return 0;
    // Answered without DefWindowProcW, which would destroy the window at once and bypass the
    // running check in Close.
    case WM_CLOSE:
        Close(*state);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT FrameMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT answer = 0;
    auto* state = static_cast<DriveToolsState*>(FloatingFrameFirst(window, message, wParam, lParam, answer));
    if (state == nullptr)
        return answer;
    // Closing the frame takes the same path as closing the pane, running check included.
    if (message == WM_CLOSE) {
        Close(*state);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Needs the pane and its picture context, so it can be called only once the window is open.
HWND Button(const DriveToolsState& state, int id, const RECT& place, const wchar_t* caption)
{
    const HWND button =
        CreateOrvelButton(state.pane, id, place, caption, 0xFF191919, 0xFF5A5A5A, state.panePicture.context);
    SetButtonAlign(button, 1);
    return button;
}

void MakeControls(DriveToolsState& state)
{
    const HDC picture = state.panePicture.context;
    state.titleLabel = CreateOrvelLabel(state.pane, IDC_DT_MENU, RECT{30, 70, 340, 20}, L"Orvel Drive Tools",
                                        kTextColour, kTextColour, 1, 1, 16, picture, LABEL_PLAIN);
    state.informationLabel =
        CreateOrvelLabel(state.pane, IDC_DT_MENU, RECT{30, 100, 440, state.height - 100},
                         L"Getting Drive Information\n", kTextColour, kTextColour, 0, 0, 12, picture, LABEL_MARKUP);
    // The table's index is also the index in commandButtons, and the caption comes from the
    // command's id, so a new button needs its table row, the count and a caption.
    for (int i = 0; i < kDriveToolsCommandCount; ++i) {
        const CommandButton& command = kCommandButtons[i];
        state.commandButtons[static_cast<size_t>(i)] =
            Button(state, command.id, command.place, DriveToolsCommandCaption(command.id));
    }
    state.closeButton = Button(state, IDC_DT_CLOSE, RECT{380, 500, 92, 30}, L"Close");
}

} // namespace

void DriveToolsState::Layout(int frameWidth, int frameHeight)
{
    // The controls are made after the window opens, so an earlier layout finds null handles. At
    // 500 by 600 the button lands at 380, 500, the place MakeControls gives it; at other sizes it
    // keeps its distance from the lower right corner.
    if (closeButton != nullptr)
        MoveWindow(closeButton, frameWidth - 120, frameHeight - 100, 92, 30, TRUE);
    if (titleLabel != nullptr)
        MoveWindow(titleLabel, 30, 70, frameWidth - 60, 20, TRUE);
}

LRESULT CALLBACK DriveToolsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"DriveToolsProc"), window, message, wParam, lParam,
                           [&] { return WindowMessage(window, message, wParam, lParam); });
}

LRESULT CALLBACK DriveToolsTransProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"DriveToolsTransProc"), window, message, wParam, lParam,
                           [&] { return FrameMessage(window, message, wParam, lParam); });
}

void RegisterDriveTools()
{
    // Has to run before the first Create, which opens the window by these same class names.
    RegisterFloatingClasses(kFrameClass, DriveToolsTransProc, kWindowClass, DriveToolsProc);
}

std::shared_ptr<DriveToolsState> OrvelDriveTools::Create()
{
    auto state = std::make_shared<DriveToolsState>();
    state->kind = 0;
    state->width = kWidth;
    state->height = kHeight;
    FloatingLayout layout;
    layout.frameClass = kFrameClass;
    layout.paneClass = kWindowClass;
    layout.closeHelp = L"Exit Orvel Backup Tools Dialog";
    layout.menuHelp = L"Orvel Backup Tools Dialog System Menu";
    // On failure the state is still returned and the global handles stay untouched; the caller
    // tells by the null pane.
    if (!OpenModalFloating(state, layout, L"OrvelDriveTools::Create"))
        return state;
    window = state->pane;
    frame = state->frame;
    return state;
}

// Returns only when the window has been answered. `inventory` and `node` are kept as plain
// pointers, so both must stay valid until then.
void OpenDriveTools(const std::wstring& path, XInventory* inventory, XDir* node)
{
    const std::shared_ptr<DriveToolsState> state = g_DriveTools.Create();
    if (state->pane == nullptr)
        return;
    // The row and height are set before MakeControls, which reads the height, and before the wait,
    // during which a button may read the row.
    state->row = DriveToolsRow{path, inventory, node};
    state->height = kOpenHeight;
    state->width = kWidth;
    state->kind = 0;
    MakeControls(*state);
    ShowText(*state, DriveInformationText(*g_Cache.Snapshot(), path));
    // Copied before the wait, so that the cleanup below does not depend on what the state holds
    // afterwards.
    const HWND window = state->pane;
    const HWND frame = state->frame;
    WaitForFloating(*state);
    HWND open = window;
    // Clears the global handle only if it is still this window's; one stored by a later window is
    // left alone.
    g_DriveTools.window.compare_exchange_strong(open, nullptr);
    open = frame;
    g_DriveTools.frame.compare_exchange_strong(open, nullptr);
}
