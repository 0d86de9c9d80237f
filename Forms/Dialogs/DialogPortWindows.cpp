// The engine's questions (Base/DialogPort.h), each one opening call of the choose dialog on
// the calling thread, or the double a test or a benchmark installed.
#include "Forms/Dialogs/DialogPortDouble.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "Forms/Shell/Messages.h"

#include <atomic>
#include <cwchar>

namespace {

// Atomic because it may be set on one thread while another asks a question. The object is not
// owned, so whoever installed it must install null or another double before destroying it.
std::atomic<DialogPortDouble*> g_Double{nullptr};

UINT BarMessage(BarCommand command)
{
    switch (command) {
    case BarCommand::SetMax:
        return WM_BAR_SETMAX;
    case BarCommand::SetBase:
        return WM_BAR_SETBASE;
    case BarCommand::SetPos:
        return WM_BAR_SETPOS;
    // Everything without a case of its own steps the bar, which would include a command added
    // later.
    default:
        return WM_BAR_STEP;
    }
}

// The progress box of the port, on the thread that opened it: it drives the box through the box's
// windows and closes it when dropped, so that a box left open never keeps the main windows
// disabled.
class WindowProgressBox final : public ProgressBox {
public:
    // Sharing the state keeps its fields readable here after the box's windows are gone.
    explicit WindowProgressBox(std::shared_ptr<ChooseState> state) : state_(std::move(state)) {}
    ~WindowProgressBox() override { Close(); }

    void Line(const std::wstring& text) override
    {
        const HWND pane = state_->pane;
        if (pane == nullptr)
            return;
        // PostMessageW returns before the text is read, when the caller's string may be gone, so
        // the message carries a heap copy. The extra place is for the terminator: "abc" takes
        // four.
        auto copy = std::make_unique<wchar_t[]>(text.size() + 1);
        wmemcpy(copy.get(), text.c_str(), text.size() + 1);
        // Ownership passes only if the post succeeds; otherwise the unique_ptr frees the copy.
        // After a successful post the box may already have freed it, so the pointer must not be
        // used again.
        if (PostMessageW(pane, WM_PROGRESS_LINE, reinterpret_cast<WPARAM>(copy.get()), 0))
            copy.release(); // the box frees it
    }
    void Bar(BarCommand command, uint64_t value) override
    {
        if (state_->progressBar != nullptr && state_->pane != nullptr)
            PostMessageW(state_->progressBar, BarMessage(command), static_cast<WPARAM>(value), 0);
    }
    // Nothing interrupts the work by itself: the caller has to ask this between its steps.
    bool Cancelled() const override { return state_->cancelRequested != 0; }
    void Close() override
    {
        // Sent and not posted, so the close command has been handled when this returns. A box
        // without a pane has no window to receive it and is completed directly. The completed flag
        // makes a second call harmless, which matters because the destructor calls Close even
        // after an explicit one.
        if (state_->pane != nullptr && !state_->completed)
            SendMessageW(state_->pane, WM_COMMAND, MAKEWPARAM(IDC_CHOOSE_CLOSE, 0), 0);
        else if (!state_->completed)
            CompleteFloating(*state_, CHOOSE_CANCEL);
    }

private:
    std::shared_ptr<ChooseState> state_;
};

} // namespace

void InstallDialogPortDouble(DialogPortDouble* stand)
{
    // Takes effect from the next question on; a call that has already loaded the old pointer
    // finishes with it.
    g_Double = stand;
}

DialogPortDouble* InstalledDialogPortDouble()
{
    return g_Double.load();
}

bool AskOkCancel(const std::wstring& text)
{
    // Loaded once into a local, so that the test and the call use the same double even if it is
    // replaced in between. The port functions below follow the same pattern.
    if (DialogPortDouble* stand = g_Double.load())
        return stand->AskOkCancel(text);
    return g_ChooseDlg.AskOkCancel(text);
}

int AskThreeWay(const std::wstring& title, const std::wstring& text, const std::wstring& first,
                const std::wstring& second)
{
    if (DialogPortDouble* stand = g_Double.load())
        return stand->AskThreeWay(title, text, first, second);
    return g_ChooseDlg.AskThreeWay(title, text, first, second);
}

void ShowChooseMessage(const std::wstring& text)
{
    if (DialogPortDouble* stand = g_Double.load()) {
        stand->ShowChooseMessage(text);
        return;
    }
    g_ChooseDlg.ShowChooseMessage(text);
}

int ChooseMissingBackups(std::vector<std::wstring>& names)
{
    if (DialogPortDouble* stand = g_Double.load())
        return stand->ChooseMissingBackups(names);
    return g_ChooseDlg.ChooseMissingBackups(names);
}

int ChooseFromList(const std::wstring& title, const std::wstring& text, const std::wstring& header,
                   std::vector<std::wstring>& rows)
{
    if (DialogPortDouble* stand = g_Double.load())
        return stand->ChooseFromList(title, text, header, rows);
    return g_ChooseDlg.ChooseFromList(title, text, header, rows);
}

std::unique_ptr<ProgressBox> ShowProgressBox(const std::wstring& text)
{
    if (DialogPortDouble* stand = g_Double.load())
        return stand->ShowProgressBox(text);
    // The caller must keep the returned pointer for as long as the work runs, since dropping it
    // closes the box at once.
    return std::make_unique<WindowProgressBox>(g_ChooseDlg.OpenProgressBox(text));
}
