#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "Controls/Painters.h"

// The push button of every page, panel and dialog and of the navigation bar: a rounded glossy
// face with its caption (the window text), a glow under the pointer, a darker selected look, a
// disabled look, and auto-repeat while held. It tells its parent CN_CLICK on release and
// CN_ACTIVATE on each repeat tick.

constexpr wchar_t kOrvelButtonClass[] = L"OrvelButton";
constexpr UINT_PTR IDT_BUTTON_REPEAT = 20002;

// One per button window, made at WM_NCCREATE and freed at WM_NCDESTROY. Read and written on the
// button's thread only; pages write the alignments of template buttons directly.
struct OrvelButtonState {
    // Set by CreateOrvelButton; kept, not used by the painter.
    uint32_t textColour = 0;
    Argb faceColour = 0xFF141414;
    int32_t alignment = 0;
    int32_t lineAlignment = 0;
    uint8_t hover = 0;
    // The selected and disabled looks; neither sends notifications.
    uint8_t selected = 0;
    uint8_t disabled = 0;
    // Used when the window itself reports no control id.
    int32_t controlId = 0;
    // How long the button has been held, in the steps of the repeat rule.
    int32_t repeatCounter = 0;
    HFONT font = nullptr;
    HWND window = nullptr;
    HDC drawingContext = nullptr;
    // A press is under way: from a press on an enabled, unselected button until the release, the
    // loss of the capture or the disabling of the button. Only a held button repeats.
    uint8_t held = 0;
    // Where the last applied change of each kind stands in the order of the setter calls.
    uint64_t textOrder = 0;
    uint64_t alignOrder = 0;
    uint64_t selectedOrder = 0;
    uint64_t disabledOrder = 0;
};

void RegisterOrvelButton();

// Creates a button at `place` (a RECT holding x, y, width, height), caption centred at the bottom;
// null when no window could be made.
HWND CreateOrvelButton(HWND parent, int id, const RECT& place, const wchar_t* caption, Argb faceColour,
                       uint32_t textColour, HDC drawingContext);

// The setters: any thread may call them; on another thread than the button's the change is
// posted to the button. A null window or one of another class changes nothing.
bool SetButtonText(HWND button, const wchar_t* text);
// Alignment as given, line alignment centred.
bool SetButtonAlign(HWND button, int alignment);
bool SetButtonSelected(HWND button, uint8_t selected);
// False for a null window (or one that is no button); disabling ends a press under way.
bool SetButtonDisabled(HWND button, uint8_t disabled);

// The button's record, on the button's thread; null otherwise.
OrvelButtonState* ButtonRecord(HWND button);

// What a button shows; empty for a window that is no button of the calling thread.
struct ButtonState {
    std::wstring caption;
    bool hover = false;
    bool selected = false;
    bool disabled = false;
    bool held = false;
};
ButtonState ButtonStateOf(HWND button);

LRESULT CALLBACK OrvelButtonWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
