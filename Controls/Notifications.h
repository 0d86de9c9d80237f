#pragma once
#include <windows.h>

// Notification codes of the custom controls, in the high word of a WM_COMMAND's wParam.
constexpr WORD CN_CLICK = 0x0202;  // the left button was released on the control
constexpr WORD CN_ACTIVATE = 5;    // a repeat tick of a held button; an orb's click
constexpr WORD WFN_SUBMIT = 2;
constexpr WORD WFN_DOCCOMPLETE = 3;

// Tells `parent` about a control's event, as WM_COMMAND with the id and the code.
inline void NotifyParent(HWND control, int id, WORD code)
{
    SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code),
                 reinterpret_cast<LPARAM>(control));
}
