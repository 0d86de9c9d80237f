/*
 * Records whether each part of a floating window was already on the display when it was first
 * painted. Two hooks on the watching thread catch WM_PAINT on its two routes and pass the window
 * to Note, which keeps one entry for each window. NotWholeWhenShown later compares the pair's
 * present parts with those entries, under a lock because it may run on another thread.
 */
#include "tests/support/FirstPaintings.h"

#include "Forms/Dialogs/FloatingWindow.h"
#include "Base/TextConvert.h"

#include <utility>

namespace {

// The watch of the calling thread (a test watches the thread that opens its windows).
thread_local FirstPaintings* t_Watch = nullptr;

// WM_PAINT comes sent (UpdateWindow, RedrawWindow with RDW_UPDATENOW) or taken from the queue.
LRESULT CALLBACK SentMessage(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    // This hook runs before the window procedure, so the display is judged as it was before the
    // painting.
    if (code == HC_ACTION && call->message == WM_PAINT && t_Watch != nullptr)
        t_Watch->Note(call->hwnd);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK TakenMessage(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* message = reinterpret_cast<const MSG*>(lParam);
    // A peek that leaves the message queued also comes here, so only its removal counts.
    if (code == HC_ACTION && wParam == PM_REMOVE && message->message == WM_PAINT && t_Watch != nullptr)
        t_Watch->Note(message->hwnd);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::string Named(HWND window)
{
    wchar_t name[64] = {};
    wchar_t text[128] = {};
    GetClassNameW(window, name, 64);
    GetWindowTextW(window, text, 128);
    return ToNarrow(name) + " \"" + ToNarrow(text) + "\"";
}

} // namespace

bool OnDisplay(HWND window)
{
    if (window == nullptr || !IsWindowVisible(window))
        return false;
    if ((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED) == 0)
        return true;
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    // This call fails until SetLayeredWindowAttributes has been used, so its success is the test
    // and the values it fetches are not needed.
    return GetLayeredWindowAttributes(window, &key, &alpha, &flags) != FALSE;
}

FirstPaintings::FirstPaintings()
{
    // Set before the hooks exist and cleared after they are gone. The thread has one such pointer,
    // so only one watch at a time can live on it.
    t_Watch = this;
    sent_ = SetWindowsHookExW(WH_CALLWNDPROC, SentMessage, nullptr, GetCurrentThreadId());
    taken_ = SetWindowsHookExW(WH_GETMESSAGE, TakenMessage, nullptr, GetCurrentThreadId());
}

FirstPaintings::~FirstPaintings()
{
    if (sent_ != nullptr)
        UnhookWindowsHookEx(sent_);
    if (taken_ != nullptr)
        UnhookWindowsHookEx(taken_);
    t_Watch = nullptr;
}

void FirstPaintings::Note(HWND window)
{
    // Only the floating windows' parts: their records are the painting thread's.
    const FloatingWindow* record = FloatingRecord(GetAncestor(window, GA_ROOT));
    if (record == nullptr)
        return;
    const bool onDisplay = OnDisplay(record->frame) || OnDisplay(record->pane);
    const std::lock_guard<std::mutex> hold(lock_);
    // Later paintings are ignored: repainting a window that is already showing is normal and must
    // not replace the first answer.
    if (Find(window) == nullptr)
        paintings_.push_back(Painting{window, onDisplay});
}

const FirstPaintings::Painting* FirstPaintings::Find(HWND window) const
{
    for (const Painting& painting : paintings_)
        if (painting.window == window)
            return &painting;
    return nullptr;
}

std::vector<std::string> FirstPaintings::NotWholeWhenShown(HWND pane) const
{
    // The frame is found as the pane's owner. Hidden controls are left out below, since they get
    // no WM_PAINT and would be reported as never painted.
    std::vector<HWND> parts = {GetWindow(pane, GW_OWNER), pane};
    for (HWND child = GetWindow(pane, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        if (IsWindowVisible(child))
            parts.push_back(child);
    std::vector<std::pair<HWND, const char*>> missing;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        for (const HWND part : parts) {
            const Painting* painting = Find(part);
            if (painting == nullptr)
                missing.emplace_back(part, "never painted: ");
            else if (painting->onDisplay)
                missing.emplace_back(part, "first painted on the display: ");
        }
    }
    // Named without the lock: a text is asked of the parts' thread, whose hooks take it.
    std::vector<std::string> found;
    for (const auto& [part, what] : missing)
        found.push_back(what + Named(part));
    return found;
}
