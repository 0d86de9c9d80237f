/*
 * Puts questions and notices to the user and opens the progress box. Each opening call builds a
 * ChooseState with Create, adds its controls and hands it to Wait, whose result is the answer; the
 * progress box is instead shown floating and returned while still open. The two questions first
 * call BringProgramBack, which restores a hidden program in one of two ways, depending on whether
 * the caller runs on the frame's thread.
 */
#include "Forms/Dialogs/OrvelChooseDLG.h"

#include "Controls/ControlWindow.h"
#include "Controls/OrvelProgressBar.h"
#include "Forms/Dialogs/OrvelCoolHelp.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "Base/DialogPort.h"

namespace {

// On the windows' own thread the program comes back as a person would see it: restored, in
// front, repainted. Another thread (a job asking) never waits on the user-interface thread: it
// only asks the windows to come back.
void RestoreHere(HWND frame, HWND main)
{
    ShowWindow(frame, SW_RESTORE);
    if (main != nullptr)
        ShowWindow(main, SW_RESTORE);
    SetActiveWindow(frame);
    SetForegroundWindow(frame);
    // SW_SHOWNA shows a window without activating it, so the main window does not take the
    // activation from the frame.
    ShowWindow(frame, SW_SHOWNA);
    if (main != nullptr)
        ShowWindow(main, SW_SHOWNA);
    // Each handle is loaded once, so that the null test and the calls below it see the same window
    // even if another thread changes the global meanwhile.
    const HWND helpFrame = g_CoolHelp.frame.load();
    const HWND helpPane = g_CoolHelp.pane.load();
    if (helpFrame != nullptr) {
        ShowWindow(helpFrame, SW_RESTORE);
        if (helpPane != nullptr)
            ShowWindow(helpPane, SW_RESTORE);
        SetActiveWindow(helpFrame);
        SetForegroundWindow(helpFrame);
        ShowWindow(helpFrame, SW_SHOWNA);
        if (helpPane != nullptr)
            ShowWindow(helpPane, SW_SHOWNA);
    }
    // The help window has just taken the front; this second activation gives it back to the frame
    // and leaves help behind it.
    SetActiveWindow(frame);
    SetForegroundWindow(frame);
    Sleep(100);
    for (const HWND window : {frame, main}) {
        if (window == nullptr)
            continue;
        // RDW_UPDATENOW paints before the call returns, without waiting for the message loop. The
        // first pass erases the background, the second paints once more over it without erasing.
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
}

void AskToRestore(HWND frame, HWND main)
{
    // Only the show state is changed here: SetActiveWindow works on windows of the calling
    // thread's own message queue, so activation is left out.
    for (const HWND window : {frame, main, g_CoolHelp.frame.load(), g_CoolHelp.pane.load()})
        if (window != nullptr)
            ShowWindowAsync(window, SW_RESTORE);
}

} // namespace

void BringProgramBack()
{
    if (g_WindowHidden == 0)
        return;
    const HWND frame = g_FrameWindow.load();
    if (frame == nullptr)
        return;
    // The main window may be null while the frame exists; both ways of restoring skip it then.
    const HWND main = g_MainWindow.load();
    if (OnWindowThread(frame))
        RestoreHere(frame, main);
    else
        AskToRestore(frame, main);
}

bool OrvelChooseDLG::AskOkCancel(std::wstring text)
{
    // Before the dialog is made, since restoring the frame afterwards could bring it in front of
    // the question.
    BringProgramBack();
    const std::shared_ptr<ChooseState> state = Create(600, 300, CHOOSE_KIND_MESSAGE);
    RecordKind(*state, CHOOSE_KIND_MESSAGE, 600, 300);
    state->titleLabel = ChooseLabel(*state, IDC_CHOOSE_LABEL, RECT{30, 70, 540, 100}, text, 1, 1, 16);
    state->okButton = ChooseButton(*state, IDC_CHOOSE_OK, RECT{210, 200, 92, 30}, L"OK");
    state->cancelButton = ChooseButton(*state, IDC_CHOOSE_CANCEL, RECT{310, 200, 92, 30}, L"CANCEL");
    // Every result other than CHOOSE_CANCEL counts as yes.
    return Wait(*state) != CHOOSE_CANCEL;
}

int OrvelChooseDLG::AskThreeWay(std::wstring title, std::wstring text, std::wstring first, std::wstring second)
{
    BringProgramBack();
    const std::shared_ptr<ChooseState> state = Create(600, 400, CHOOSE_KIND_MESSAGE);
    RecordKind(*state, CHOOSE_KIND_MESSAGE, 600, 400);
    state->titleLabel = ChooseLabel(*state, IDC_CHOOSE_TITLE, RECT{30, 60, 540, 20}, title, 1, 1, 18);
    state->secondLabel = ChooseLabel(*state, IDC_CHOOSE_TEXT, RECT{30, 90, 540, 200}, text, 1, 1, 16);
    ChooseButton(*state, IDC_CHOOSE_FIRST, RECT{30, 300, 170, 30}, first.c_str());
    ChooseButton(*state, IDC_CHOOSE_SECOND, RECT{210, 300, 170, 30}, second.c_str());
    state->cancelButton = ChooseButton(*state, IDC_CHOOSE_CANCEL, RECT{390, 300, 170, 30}, L"CANCEL");
    return Wait(*state);
}

void OrvelChooseDLG::ShowChooseMessage(std::wstring text)
{
    const std::shared_ptr<ChooseState> state = Create(600, 300, CHOOSE_KIND_MESSAGE);
    RecordKind(*state, CHOOSE_KIND_MESSAGE, 600, 300);
    state->titleLabel = ChooseLabel(*state, IDC_CHOOSE_LABEL, RECT{30, 70, 540, 100}, text, 1, 1, 16);
    // The only button is centred: (600 - 92) / 2 = 254.
    state->okButton = ChooseButton(*state, IDC_CHOOSE_OK, RECT{254, 200, 92, 30}, L"OK");
    Wait(*state);
}

std::shared_ptr<ChooseState> OrvelChooseDLG::OpenProgressBox(std::wstring text)
{
    const std::shared_ptr<ChooseState> state = Create(600, 300, CHOOSE_KIND_MESSAGE);
    RecordKind(*state, CHOOSE_KIND_PROGRESS, 600, 300);
    // Cleared before the CANCEL button exists, so that a press cannot be wiped out.
    // WindowProgressBox::Cancelled reads this field.
    state->cancelRequested = 0;
    state->titleLabel = ChooseLabel(*state, IDC_CHOOSE_LABEL, RECT{30, 70, 540, 70}, text, 1, 0, 16);
    if (state->pane != nullptr)
        state->progressBar =
            CreateOrvelProgressBar(state->pane, IDC_CHOOSE_PROGRESS, RECT{30, 150, 535, 17}, 0xFF000000, 0xFF000096);
    state->cancelButton = ChooseButton(*state, IDC_CHOOSE_CANCEL, RECT{254, 200, 92, 30}, L"CANCEL");
    // Unlike Wait this does not hold the caller until an answer comes. Dispatching the pending
    // messages lets the box appear before the caller starts its work on this thread.
    PresentFloating(*state);
    DispatchPendingMessages();
    return state;
}

HWND OrvelChooseDLG::ShowProgressBox(std::wstring text)
{
    // The caller gets just the window handle, null when there is no pane; this call's share in the
    // state ends here.
    return OpenProgressBox(std::move(text))->pane;
}
