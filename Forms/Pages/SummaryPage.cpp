/*
 * Builds the page shown at the end of a job and carries out its one button. CreateSummaryWindow
 * prepares the shared g_SummaryPanel, creates the dialog and fills its child controls; SummaryProc
 * then routes messages to the layout, the painting and the button. A click runs Continue at once,
 * or starts a timer whose tick calls it when JobLaunchActive has turned false. Continue deals with
 * the restart first, then unlocks the navigation, loads the newest inventory and shows Home.
 */
#include "Forms/Pages/SummaryPage.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelOrb.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "Platform/SystemRestart.h"
#include "Base/ShellPort.h"
#include "Util/Jobs/JobLaunch.h"
#include "Class/JobState.h"

#include <exception>
#include <memory>

namespace {

constexpr uint32_t kTextColour = 0xFFF0F0F0;
// Planned, operating system, upgrade.
constexpr DWORD kRestartReason = 0x80020003;

bool RebootNeeded()
{
    // The shared pointer keeps the inventory alive while its flag is read; no inventory means no
    // restart.
    const std::shared_ptr<XInventory> job = HoldInventory();
    return job != nullptr && job->statistics.rebootNeeded == 1;
}

void EnableNavigation()
{
    const HWND main = g_MainWindow.load();
    if (main == nullptr)
        return;
    for (const int32_t id : {kNavHome, kNavRestoreExplorer, kNavOptions, kNavActivityLog})
        SetButtonDisabled(GetDlgItem(main, id), 0);
}

// The Home page then shows no inventory; the user is still brought back.
void LoadNewest()
{
    try {
        LoadNewestInventory();
    } catch (const std::exception& e) {
        XLOG(LogLevelError, L"SummaryProc", L"The newest inventory could not be loaded: %S\n", e.what());
    }
}

// The button's steps, once the job's thread has ended.
void Continue()
{
    // The restart flag is read before LoadNewest, which loads another inventory. A restart that
    // was requested does not stop the steps below, since Windows ends the program in its own time;
    // a refused one only changes the status line.
    if (RebootNeeded() && !RebootComputer())
        Shell().StatusText(L"Windows could not be restarted. Restart it to complete the restore.");
    EnableNavigation();
    LoadNewest();
    if (CurrentPageId() != kNavHome)
        ShowPanel(Page::Home, kNavHome, kNavHome, false);
}

void OnButton(HWND page)
{
    // SetTimer with the same window and id replaces the running timer, so further clicks during
    // the wait leave one timer, not several.
    if (JobLaunchActive()) {
        SetTimer(page, IDT_SUMMARY_WAIT, 100, nullptr);
        return;
    }
    Continue();
}

void OnWaitTick(HWND page)
{
    if (JobLaunchActive())
        return;
    // A window timer keeps firing until it is killed; left running, it would call Continue again
    // every 100 ms.
    KillTimer(page, IDT_SUMMARY_WAIT);
    Continue();
}

void Place(HWND page, int id, int x, int y, int width, int height)
{
    if (const HWND child = GetDlgItem(page, id))
        MoveWindow(child, x, y, width, height, TRUE);
}

void OnSize(HWND page)
{
    // WM_SIZE can arrive before WM_INITDIALOG has marked the panel ready.
    if (g_SummaryPanel.initialised == 0)
        return;
    RECT place = {};
    GetWindowRect(page, &place);
    const int width = place.right - place.left;
    const int height = place.bottom - place.top;
    // At the 700 by 540 set on creation, the text gets 600 by 300 and ends at y 340, with the
    // button below it at 570, 350.
    Place(page, IDC_SUMMARY_TITLE, 0, 10, width, 30);
    Place(page, IDC_SUMMARY_ORB, 40, 40, 36, 36);
    Place(page, IDC_SUMMARY_TEXT, 100, 40, width - 100, height - 240);
    Place(page, IDC_SUMMARY_BUTTON, width - 130, height - 190, 92, 30);
}

INT_PTR SummaryMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        g_SummaryPanel.window = page;
        g_SummaryPanel.initialised = 1;
        return 1;
    case WM_CREATE:
    case WM_SHOWWINDOW:
        g_SummaryPanel.initialised = 1;
        return 0;
    case WM_SIZE:
        OnSize(page);
        return 0;
    case WM_PAINT:
        PaintPageBackground(g_SummaryPanel, page);
        return 0;
    // Reports the erase as done; the background is drawn in WM_PAINT instead.
    case WM_ERASEBKGND:
        return 1;
    case WM_TIMER:
        if (wParam == IDT_SUMMARY_WAIT)
            OnWaitTick(page);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) != IDC_SUMMARY_BUTTON)
            return DefWindowProcW(page, message, wParam, lParam);
        // A held button repeats its command: only the release continues (once).
        if (HIWORD(wParam) == CN_CLICK)
            OnButton(page);
        return 0;
    }
    return 0;
}

} // namespace

bool RebootComputer()
{
    SystemRestart& restart = SystemRestarts();
    DWORD error = 0;
    // Windows refuses a restart to a process that has not enabled this privilege, so this step
    // comes first.
    if (!restart.EnableShutdownPrivilege(error)) {
        XLOG(LogLevelError, L"RebootComputer", L"The shutdown privilege was not granted, Error %u\n",
             static_cast<unsigned>(error));
        return false;
    }
    // Programs that answer may save their work; only hung ones are ended.
    if (!restart.Restart(EWX_REBOOT | EWX_FORCEIFHUNG, kRestartReason, error)) {
        XLOG(LogLevelError, L"RebootComputer", L"Windows refused the restart, Error %u\n", static_cast<unsigned>(error));
        return false;
    }
    return true;
}

INT_PTR CALLBACK SummaryProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"SummaryProc"), window,
                          [&] { return SummaryMessage(window, message, wParam, lParam); });
}

HWND CreateSummaryWindow(HWND parent)
{
    g_SummaryPanel.Prepare(parent, &g_SharedDrawingContext);
    const HWND page =
        CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SUMMARY), parent, SummaryProc, 0);
    // Null when the creation failed, and stored as such here and in g_Pages before the early
    // return.
    g_SummaryPanel.window = page;
    g_SummaryPanel.currentRect = RECT{};
    g_SummaryPanel.initialRect = RECT{};
    g_Pages.summary = page;
    if (page == nullptr)
        return nullptr;
    const HWND title = GetDlgItem(page, IDC_SUMMARY_TITLE);
    if (OrvelLabelState* record = LabelRecord(title)) {
        record->alignment = 1;
        record->lineAlignment = 1;
        record->fontSize = 24;
    }
    SetLabelText(title, L"Orvel Summary", kTextColour);
    const HWND text = GetDlgItem(page, IDC_SUMMARY_TEXT);
    if (OrvelLabelState* record = LabelRecord(text)) {
        record->alignment = 0;
        record->lineAlignment = 0;
        record->fontSize = 12;
    }
    // A fixed opening text; its time is not measured from a job.
    SetLabelText(text, L"Backup Completed Successfully\n\nTotal backup time 1:00\n\n", kTextColour);
    // The summaries' texts wrap and scroll.
    if (OrvelLabelState* record = LabelRecord(text))
        record->mode = LABEL_MARKUP;
    const HWND orb = GetDlgItem(page, IDC_SUMMARY_ORB);
    if (OrvelOrbState* record = OrbRecord(orb))
        record->helpText.clear();
    SetOrbCaption(orb, 0xFF00F000, 0xFF00FF00, L"!");
    InvalidateRect(orb, nullptr, TRUE);
    const HWND button = GetDlgItem(page, IDC_SUMMARY_BUTTON);
    if (OrvelButtonState* record = ButtonRecord(button)) {
        record->alignment = 1;
        record->lineAlignment = 1;
    }
    // The record was changed directly, so the button has to be asked to redraw.
    InvalidateRect(button, nullptr, TRUE);
    // Sized last: the WM_SIZE this brings makes OnSize place the children set up above.
    MoveWindow(page, 0, 135, 700, 540, TRUE);
    return page;
}
