#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>

// A setter's change to a control's record. Setters are called from any thread (job threads write
// labels and captions), but a record is read and written on its control's thread only: the change
// runs there, at once when the setter is called there, otherwise through a posted
// WM_CONTROL_CHANGE that carries it. No setter waits for the control's thread.
class ControlChange {
public:
    ControlChange();
    virtual ~ControlChange() = default;
    ControlChange(const ControlChange&) = delete;
    ControlChange& operator=(const ControlChange&) = delete;

    // Applies the change; runs on the control's thread.
    virtual void Apply(HWND window) = 0;

protected:
    // A posted change can reach the control after a later direct one; the later call must win.
    // True (and `lastApplied` takes this change's place in the order of the calls) when this change
    // was made after the last one applied to the same fields.
    bool TakeIfNewer(uint64_t& lastApplied) const;

private:
    uint64_t order_;
};

// Hands `change` to the control `window` of the named class: runs it at once on the control's own
// thread, otherwise posts it. A null window, a window of another class, or a post that fails (the
// window is gone) drops it and frees it.
void DeliverChange(HWND window, const wchar_t* className, std::unique_ptr<ControlChange> change);

// The control's side of WM_CONTROL_CHANGE: runs the posted change and frees it.
void RunPostedChange(HWND window, LPARAM lParam);

// At WM_NCDESTROY: frees the changes still queued for the window (they would never be run).
void DiscardPostedChanges(HWND window);
