#pragma once
#include <windows.h>

#include <functional>
#include <string>

// A page of a test window that holds what the list and the tree act on by id, as the restore
// explorer, the choose dialogs and the activity log do: the Restore (6003) and Change (6020)
// buttons, the destination label (6019) and the edit boxes 1011 and 1012, whose changes go to a
// handler the test sets (a choose dialog writes them into a rule, or rebuilds its tree).
class OwnerPage {
public:
    // `place` in the parent's client area: x, y, width, height.
    OwnerPage(HWND parent, RECT place);
    ~OwnerPage();
    OwnerPage(const OwnerPage&) = delete;
    OwnerPage& operator=(const OwnerPage&) = delete;

    // Called with the edit box's id on each change of its text.
    void OnEdit(std::function<void(int)> handler);
    std::wstring EditText(int id) const;
    std::wstring RestoreCaption() const;
    bool RestoreDisabled() const;
    bool ChangeDisabled() const;
    std::wstring DestinationText() const;

    HWND window = nullptr;
};

// Presses and releases a mouse button (1 left, 3 right; 4 and 5 turn the wheel) over a point of a
// window's client area with the display's own pointer, then pumps until `done` answers true.
bool RealClick(HWND window, int x, int y, int button, const std::function<bool()>& done, DWORD timeoutMs = 5000);
