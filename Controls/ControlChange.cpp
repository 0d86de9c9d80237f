#include "Controls/ControlChange.h"

#include "Controls/ControlWindow.h"
#include "Controls/ControlMessages.h"

#include <atomic>

namespace {

// wParam of the marker that ends a drain; a change's own message has 0.
constexpr WPARAM kEndOfChanges = 1;

uint64_t NextOrder()
{
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

} // namespace

ControlChange::ControlChange() : order_(NextOrder()) {}

bool ControlChange::TakeIfNewer(uint64_t& lastApplied) const
{
    if (order_ <= lastApplied)
        return false;
    lastApplied = order_;
    return true;
}

void DeliverChange(HWND window, const wchar_t* className, std::unique_ptr<ControlChange> change)
{
    if (change == nullptr || !IsWindowOfClass(window, className))
        return;
    if (OnWindowThread(window)) {
        change->Apply(window);
        return;
    }
    if (PostMessageW(window, WM_CONTROL_CHANGE, 0, reinterpret_cast<LPARAM>(change.get())))
        change.release();
}

void RunPostedChange(HWND window, LPARAM lParam)
{
    std::unique_ptr<ControlChange> change(reinterpret_cast<ControlChange*>(lParam));
    if (change != nullptr)
        change->Apply(window);
}

void DiscardPostedChanges(HWND window)
{
    // Other threads may go on posting while the window goes: only what was queued before this
    // marker is taken, or the drain would never end. Without a marker (a full queue) at most a
    // queue's worth is.
    const bool marked = PostMessageW(window, WM_CONTROL_CHANGE, kEndOfChanges, 0) != FALSE;
    MSG msg;
    for (int taken = 0; marked || taken < 10000; ++taken) {
        if (!PeekMessageW(&msg, window, WM_CONTROL_CHANGE, WM_CONTROL_CHANGE, PM_REMOVE | PM_NOYIELD))
            break;
        if (msg.wParam == kEndOfChanges)
            break;
        delete reinterpret_cast<ControlChange*>(msg.lParam);
    }
}
