/*
 * Carries the engine's requests to the windows. Progress lines, status text, bar commands and the
 * progress mode are posted, so the caller goes on without waiting; labels, captions and buttons
 * are changed directly during the call. The window handles come from shared globals read at the
 * time of the call, so pages may come and go between calls. The engine reaches all this through
 * the port that the installation object registers.
 */
#include "Forms/Shell/WindowShellPort.h"

#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelOrb.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/AutoStart.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ProgressIds.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"

#include <cwchar>

namespace {

// The receiver owns the text from the post on; a post that can't be made (no window, or the window
// gone) frees it here instead.
void PostText(HWND window, UINT message, const wchar_t* text, LPARAM lParam)
{
    // Tested before the copy is made, so there is nothing to free on this way out. An empty text
    // is not null and is still posted.
    if (window == nullptr || text == nullptr)
        return;
    const size_t length = wcslen(text);
    // One more than the length, for the terminator: a text of 4 characters takes 5. The receiver
    // must free it with delete[].
    auto* copy = new wchar_t[length + 1];
    wmemcpy(copy, text, length + 1);
    if (!PostMessageW(window, message, reinterpret_cast<WPARAM>(copy), lParam))
        delete[] copy;
}

int BarId(ProgressBar bar)
{
    switch (bar) {
    case ProgressBar::Scan:
        return IDC_BAR_SCAN;
    case ProgressBar::Analyze:
        return IDC_BAR_ANALYZE;
    case ProgressBar::Stage3:
        return IDC_BAR_STAGE3;
    // Any bar but the three named above ends up as the fourth.
    default:
        return IDC_BAR_STAGE4;
    }
}

UINT BarMessageOf(BarCommand command)
{
    switch (command) {
    case BarCommand::SetMax:
        return WM_BAR_SETMAX;
    case BarCommand::SetBase:
        return WM_BAR_SETBASE;
    case BarCommand::SetPos:
        return WM_BAR_SETPOS;
    // Any command but the three named above is posted as a step.
    default:
        return WM_BAR_STEP;
    }
}

} // namespace

void WindowShellPort::ProgressLine(const wchar_t* text, int64_t phase, bool always)
{
    // Quiet mode drops the line before a copy is made, unless the caller insists with `always`.
    if (!always && g_ProgressQuiet)
        return;
    PostText(g_ProgressPage, WM_PROGRESS_LINE, text, static_cast<LPARAM>(phase));
}

void WindowShellPort::StatusText(const wchar_t* text)
{
    PostText(g_FrameWindow, WM_STATUS_TEXT, text, 0);
}

void WindowShellPort::ProgressExplanation(const wchar_t* text)
{
    // Read once, so that the null test and the use see the same window even if the global changes
    // in between.
    const HWND page = g_ProgressPage;
    if (page != nullptr)
        SetLabelText(GetDlgItem(page, IDC_PROGRESS_EXPLANATION), text, kExplanationColour);
}

void WindowShellPort::Bar(ProgressBar bar, BarCommand command, uint64_t value)
{
    const HWND page = g_ProgressPage;
    if (page != nullptr)
        PostMessageW(GetDlgItem(page, BarId(bar)), BarMessageOf(command), static_cast<WPARAM>(value), 0);
}

void WindowShellPort::BarCaption(ProgressBar bar, const wchar_t* text)
{
    const HWND page = g_ProgressPage;
    if (page == nullptr)
        return;
    const HWND window = GetDlgItem(page, BarId(bar));
    if (window == nullptr)
        return;
    // Unlike the posted bar commands this waits for the bar's window procedure, and it can
    // overtake commands posted earlier.
    SetWindowTextW(window, text);
    InvalidateRect(window, nullptr, TRUE);
}

void WindowShellPort::ProgressMode(int32_t mode)
{
    const HWND page = g_ProgressPage;
    if (page != nullptr)
        PostMessageW(page, WM_PROGRESS_MODE, 0, static_cast<LPARAM>(mode));
}

namespace {

// Null both when there is no summary page and when the page lacks the control.
HWND SummaryControl(int id)
{
    const HWND page = g_Pages.summary;
    return page != nullptr ? GetDlgItem(page, id) : nullptr;
}

} // namespace

void WindowShellPort::SummaryOrb(uint32_t colour, uint32_t hover, const std::wstring& caption)
{
    SetOrbCaption(SummaryControl(IDC_SUMMARY_ORB), colour, hover, caption.c_str());
}

void WindowShellPort::SummaryTitle(const std::wstring& text, uint32_t colour)
{
    SetLabelText(SummaryControl(IDC_SUMMARY_TITLE), text.c_str(), colour);
}

void WindowShellPort::SummaryText(const std::wstring& text, uint32_t colour)
{
    SetLabelText(SummaryControl(IDC_SUMMARY_TEXT), text.c_str(), colour);
}

void WindowShellPort::SummaryButton(const std::wstring& caption)
{
    SetButtonText(SummaryControl(IDC_SUMMARY_BUTTON), caption.c_str());
}

void WindowShellPort::NavigationDisabled(int32_t id, bool disabled)
{
    const HWND main = g_MainWindow.load();
    if (main != nullptr)
        SetButtonDisabled(GetDlgItem(main, id), disabled ? 1 : 0);
}

int WindowShellPort::ApplyAutoStart(uint8_t startWithWindows, uint8_t xpMode, uint8_t useScheduledTasks,
                                    uint8_t desktopShortcut)
{
    return SetAutoStart(startWithWindows, xpMode, useScheduledTasks, desktopShortcut);
}

WindowShellPortInstallation::WindowShellPortInstallation()
{
    // The registered pointer leads into this object, so it must stay where it is for as long as
    // the engine may call.
    InstallShellPort(&port);
}

WindowShellPortInstallation::~WindowShellPortInstallation()
{
    // Runs before the member `port` is destroyed, so no pointer to a dead port stays registered.
    // It sets null and does not bring back an earlier port, so installations must not be nested.
    InstallShellPort(nullptr);
}
