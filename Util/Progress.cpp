/*
 * Carries progress from the job's thread to the windows: lines of text, bar movements and
 * captions, and the status line. Text is copied to the heap and posted, so the sender doesn't wait
 * for the window to show it and may reuse its own buffer at once. The same unit holds the pause
 * checkpoint, which turns an abort request made during a pause into a failed job result that the
 * caller then finds in the inventory.
 */
#include "Util/Progress.h"

#include "Class/XInventory.h"
#include "Controls/LabelText.h"
#include "Forms/ProgressIds.h"
#include "Forms/Messages.h"
#include "Forms/ShellGlobals.h"

#include <cwchar>

namespace {

// The receiver owns the text from the post on; a post that can't be made (no window, or the window
// gone) frees it here instead.
void PostText(HWND window, UINT message, const wchar_t* text, LPARAM lParam)
{
    if (window == nullptr || text == nullptr)
        return;
    // The length leaves out the terminator, so both the allocation and the copy take one character
    // more.
    const size_t length = wcslen(text);
    auto* copy = new wchar_t[length + 1];
    wmemcpy(copy, text, length + 1);
    if (!PostMessageW(window, message, reinterpret_cast<WPARAM>(copy), lParam))
        delete[] copy;
}

} // namespace

void PostProgressText(const wchar_t* text, int64_t phase)
{
    if (g_ProgressQuiet)
        return;
    PostText(g_ProgressPage, WM_PROGRESS_LINE, text, static_cast<LPARAM>(phase));
}

void PostProgressLine(const wchar_t* text, int64_t phase)
{
    PostText(g_ProgressPage, WM_PROGRESS_LINE, text, static_cast<LPARAM>(phase));
}

void SetProgressExplanation(const wchar_t* text)
{
    // The handle is read once, so that the null test and the use see the same value even if the
    // page goes away in between.
    const HWND page = g_ProgressPage;
    if (page != nullptr)
        SetLabelText(GetDlgItem(page, IDC_PROGRESS_EXPLANATION), text, kExplanationColour);
}

void PostBarMessage(int bar, UINT message, WPARAM value)
{
    const HWND page = g_ProgressPage;
    if (page != nullptr)
        PostMessageW(GetDlgItem(page, bar), message, value, 0);
}

void SetBarCaption(int bar, const wchar_t* text)
{
    const HWND page = g_ProgressPage;
    if (page == nullptr)
        return;
    const HWND window = GetDlgItem(page, bar);
    if (window == nullptr)
        return;
    // Unlike the posted messages, this call waits for the window's thread to take the text.
    SetWindowTextW(window, text);
    InvalidateRect(window, nullptr, TRUE);
}

void PostStatusText(const wchar_t* text)
{
    PostText(g_FrameWindow, WM_STATUS_TEXT, text, 0);
}

void WaitWhilePaused()
{
    // Without a pause this returns at once and doesn't look at the abort flag.
    if (!g_Paused)
        return;
    while (g_Paused) {
        if (g_AbortRequested) {
            // The job state is read once: the inventory may be replaced meanwhile.
            XInventory* inventory = g_Inventory;
            const bool backup = inventory != nullptr && inventory->backupRunning;
            PostStatusText(backup ? L"Backup Aborted - (This may take up to fifteen seconds)."
                                  : L"Restore Aborted - (This may take up to fifteen seconds).");
            if (inventory != nullptr) {
                inventory->statistics.failed = 1;
                inventory->statistics.result = JOB_ABORTED;
            }
            return;
        }
        // The flags are polled ten times a second, so a resume or an abort takes effect within
        // about 100 ms.
        Sleep(100);
    }
}
