/*
 * Drives the Progress page from two sides: posted messages bring status lines and modes, and a
 * one-second timer refreshes the figures of the last slot. A line's text goes straight to the
 * status label, while captions, details and bar positions come from ComposeProgressSlot, fed with
 * a snapshot of the job state. TakeProgressLine records the slot that the timer reads, and
 * ApplyMode resets it. CreateProgressWindow sets g_ProgressPage last, once the controls are
 * styled.
 */
#include "Forms/Pages/ProgressPage.h"

#include "Class/XEnvironment.h"
#include "Class/XUser.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelProgressBar.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Pages/ProgressSlots.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Base/JobFlags.h"
#include "Base/PausedTime.h"
#include "Class/JobState.h"

#include <memory>

std::atomic<int32_t> g_LastProgressSlot{0};

namespace {

constexpr uint32_t kTextColour = 0xFFF0F0F0;
// The order matches the indexes of ModeView's visible and captions, which ApplyMode walks with the
// same i.
constexpr int kBars[] = {IDC_BAR_SCAN, IDC_BAR_ANALYZE, IDC_BAR_STAGE3, IDC_BAR_STAGE4};
// A line of this run named its stage: the last slot is one the run reached, not the start's default.
bool g_SlotPosted = false;

void SetLabel(HWND page, int id, const std::wstring& text)
{
    SetLabelText(GetDlgItem(page, id), text.c_str(), kTextColour);
}

void SetBarCaption(HWND page, int id, const std::wstring& caption)
{
    const HWND bar = GetDlgItem(page, id);
    SetWindowTextW(bar, caption.c_str());
    InvalidateRect(bar, nullptr, TRUE);
}

void ShowPausePrompt(HWND page, bool paused)
{
    SetButtonText(GetDlgItem(page, IDC_PROGRESS_PAUSE), paused ? L"Continue" : L"Pause");
    ShowWindow(GetDlgItem(page, IDC_PROGRESS_ABORT), paused ? SW_SHOW : SW_HIDE);
    // The flag, the button's caption, Abort's visibility and the noted pause change together.
    // NotePauseChange may be given the state that already holds, since OnShow passes false whether
    // or not the run was paused.
    g_Paused = paused ? 1 : 0;
    NotePauseChange(paused);
}

void ApplyMode(HWND page, int64_t mode)
{
    // An unknown mode leaves the page and the last slot as they are.
    const std::optional<ModeView> view = ComposeProgressMode(mode);
    if (!view)
        return;
    for (int i = 0; i < 4; ++i) {
        ShowWindow(GetDlgItem(page, kBars[i]), view->visible[i] ? SW_SHOW : SW_HIDE);
        // A bar without a caption in this mode keeps its old one; in mode 2 those are the hidden
        // bars.
        if (view->captions[i])
            SetBarCaption(page, kBars[i], *view->captions[i]);
    }
    SetLabel(page, IDC_PROGRESS_TITLE, view->title);
    SetLabel(page, IDC_PROGRESS_STATUS, L"Status...");
    SetLabel(page, IDC_PROGRESS_DETAIL, L"Detail...");
    // Each bar ignores positions until its stage tells it a maximum.
    for (const int id : kBars)
        PostMessageW(GetDlgItem(page, id), WM_BAR_SETMAX, 0, 0);
    // A new run (or the end of one) starts again from the scan: no slot of the last run is refreshed.
    g_LastProgressSlot = 0;
    g_SlotPosted = false;
}

// A line of the job's stage `slot`. The refresh shows a stage's figures once a second: a stage
// that ends within the second would keep figures short of its totals beside its completed
// caption, so the stage a line leaves is shown once more, as it ended, before the next one's.
void TakeProgressLine(wchar_t* line, int32_t slot)
{
    // g_SlotPosted is needed because 0 is both the reset value and the scan's slot. After a mode
    // message, a first line for slot 1 refreshes nothing; a line for slot 0 followed by one for
    // slot 1 shows the scan's final figures before the new line.
    if (g_SlotPosted && slot != g_LastProgressSlot.load())
        RefreshProgressPage(nullptr, g_LastProgressSlot.load());
    RefreshProgressPage(line, slot);
    g_LastProgressSlot = slot;
    g_SlotPosted = true;
}

void OnSize(HWND page)
{
    if (g_ProgressPanel.initialised == 0)
        return;
    if (g_ProgressPanel.TakeMainRect(MainClientRect(g_ProgressPanel)))
        EnumChildWindows(page, LayoutProgressChild, 0);
}

INT_PTR OnCommand(HWND page, WPARAM wParam, LPARAM lParam)
{
    g_ProgressPanel.initialised = 1;
    const bool click = HIWORD(wParam) == CN_CLICK;
    switch (LOWORD(wParam)) {
    case IDC_PROGRESS_PAUSE:
        // A held button repeats its command: only the release toggles.
        if (click)
            ShowPausePrompt(page, g_Paused == 0);
        return 0;
    case IDC_PROGRESS_ABORT:
        // Only raises the flag: the page itself does not change here, and the pause stays on.
        if (click)
            g_AbortRequested = 1;
        return 0;
    }
    return DefWindowProcW(page, WM_COMMAND, wParam, lParam);
}

void OnShow(HWND page, bool shown)
{
    if (!shown) {
        // A hidden page needs no refresh. SetTimer with the same id replaces a running timer, so
        // repeated showings do not add a second one.
        KillTimer(page, IDT_PROGRESS_REFRESH);
        return;
    }
    SetTimer(page, IDT_PROGRESS_REFRESH, 1000, nullptr);
    // Showing the page ends a pause: the button reads Pause again and Abort is hidden.
    ShowPausePrompt(page, false);
}

INT_PTR ProgressMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        g_ProgressPanel.window = page;
        g_ProgressPanel.initialised = 1;
        return 1;
    case WM_SHOWWINDOW:
        OnShow(page, wParam != 0);
        return 0;
    case WM_SIZE:
        OnSize(page);
        return 0;
    case WM_PAINT:
        PaintPageBackground(g_ProgressPanel, page);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_TIMER:
        if (wParam == IDT_PROGRESS_REFRESH)
            RefreshProgressPage(nullptr, g_LastProgressSlot.load());
        return 0;
    case WM_PROGRESS_LINE:
        // The message hands over its text: wParam must point to an array made with new[], which
        // RefreshProgressPage deletes, so the sender may not use it afterwards. A null pointer
        // refreshes the slot in lParam instead.
        TakeProgressLine(reinterpret_cast<wchar_t*>(wParam), static_cast<int32_t>(lParam));
        return 1;
    case WM_PROGRESS_MODE:
        ApplyMode(page, static_cast<int64_t>(lParam));
        return 1;
    case WM_COMMAND:
        return OnCommand(page, wParam, lParam);
    }
    return 0;
}

void ColourBar(HWND page, int id, Argb colour)
{
    const HWND bar = GetDlgItem(page, id);
    OrvelProgressBarState* record = ProgressBarRecord(bar);
    if (record == nullptr)
        return;
    record->backColour = 0xFF000000;
    record->barColour = colour;
    // Painted at once on the bar's own context instead of waiting for WM_PAINT; the colours stay
    // in the record for later paints. A context from GetDC must go back through ReleaseDC.
    const HDC own = GetDC(bar);
    if (own == nullptr)
        return;
    PaintProgressBar(*record, own);
    ReleaseDC(bar, own);
}

void StyleLabel(HWND page, int id, int fontSize, int lineAlignment, const wchar_t* text)
{
    const HWND label = GetDlgItem(page, id);
    if (OrvelLabelState* record = LabelRecord(label)) {
        record->fontSize = fontSize;
        record->alignment = 0;
        record->lineAlignment = lineAlignment;
    }
    SetLabelText(label, text, kTextColour);
}

} // namespace

void RefreshProgressPage(wchar_t* line, int64_t slot)
{
    const HWND page = g_ProgressPanel.window;
    if (line != nullptr) {
        // Owned from the first step, so the text is freed even when there is no page to show it.
        // The slot plays no part in this branch.
        const std::unique_ptr<wchar_t[]> owned(line);
        if (page != nullptr)
            SetLabelText(GetDlgItem(page, IDC_PROGRESS_STATUS), owned.get(), kTextColour);
        return;
    }
    // Held for the refresh: a backup replaces the job state at its start and its end.
    const std::shared_ptr<XInventory> job = HoldInventory();
    if (page == nullptr || job == nullptr)
        return;
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    const SlotView view =
        ComposeProgressSlot(slot, TakeProgressSnapshot(*job, g_Environment.currentDestination, g_User.repositories), now);
    // An absent caption, detail or position leaves that control as it was. A barId of 0 means no
    // bar, though a detail can still come with it, as slot 2 does in a backup.
    if (view.barId != 0 && view.caption)
        SetBarCaption(page, view.barId, *view.caption);
    if (view.detail)
        SetLabel(page, IDC_PROGRESS_DETAIL, *view.detail);
    // Posted like ApplyMode's WM_BAR_SETMAX, so the bar takes the two in the order they were
    // posted.
    if (view.barId != 0 && view.position)
        PostMessageW(GetDlgItem(page, view.barId), WM_BAR_SETPOS, static_cast<WPARAM>(*view.position), 0);
}

BOOL CALLBACK LayoutProgressChild(HWND child, LPARAM)
{
    const HWND page = g_ProgressPanel.window;
    // The enumeration also reaches children of children; only the page's own are placed.
    if (page == nullptr || GetParent(child) != page)
        return TRUE;
    RECT pageRect = {}, place = {};
    GetWindowRect(page, &pageRect);
    GetWindowRect(child, &place);
    const RECT to = ProgressChildPlace(GetDlgCtrlID(child), pageRect, place);
    // Here `to` is no rectangle of four edges: its right and bottom hold a width and a height, as
    // ProgressChildPlace returns them.
    MoveWindow(child, to.left, to.top, to.right, to.bottom, TRUE);
    return TRUE;
}

INT_PTR CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"ProgressProc"), window,
                          [&] { return ProgressMessage(window, message, wParam, lParam); });
}

HWND CreateProgressWindow(HWND parent)
{
    g_ProgressPanel.Prepare(parent, &g_SharedDrawingContext);
    const HWND page =
        CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROGRESS), parent, ProgressProc, 0);
    g_ProgressPanel.window = page;
    // Clears what size messages stored during creation, so the next size is recorded as the first
    // and moves no child.
    g_ProgressPanel.currentRect = RECT{};
    g_ProgressPanel.initialRect = RECT{};
    g_Pages.progress = page;
    if (page == nullptr)
        return nullptr;
    StyleLabel(page, IDC_PROGRESS_TITLE, 18, 1, L"Performing Backup");
    StyleLabel(page, IDC_PROGRESS_STATUS, 12, 0, L"Status...");
    StyleLabel(page, IDC_PROGRESS_DETAIL, 12, 1, L"Detail...");
    StyleLabel(page, IDC_PROGRESS_EXPLANATION, 12, 1, L"Description...");
    for (const int id : {IDC_PROGRESS_PAUSE, IDC_PROGRESS_ABORT, IDC_PROGRESS_SHOWDETAIL}) {
        const HWND button = GetDlgItem(page, id);
        if (OrvelButtonState* record = ButtonRecord(button)) {
            record->alignment = 1;
            record->lineAlignment = 1;
        }
        InvalidateRect(button, nullptr, TRUE);
    }
    // The low byte is the blue part: 78, 82, 8C, A0 in hexadecimal, so each bar is a little
    // brighter than the one before.
    ColourBar(page, IDC_BAR_SCAN, 0xFF000078);
    ColourBar(page, IDC_BAR_ANALYZE, 0xFF000082);
    ColourBar(page, IDC_BAR_STAGE3, 0xFF00008C);
    ColourBar(page, IDC_BAR_STAGE4, 0xFF0000A0);
    MoveWindow(page, 0, 135, 700, 540, TRUE);
    // The jobs reach the page from now on.
    g_ProgressPage = page;
    return page;
}
