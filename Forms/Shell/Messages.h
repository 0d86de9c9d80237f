#pragma once
#include <windows.h>

#include "Controls/ControlMessages.h"

// Private window messages between the job threads and the windows.
constexpr UINT WM_PROGRESS_LINE = 0x8101; // wParam: heap wide text (the receiver frees it); lParam: phase
constexpr UINT WM_STATUS_TEXT = 0x8102;   // wParam: heap wide text (the receiver frees it)
constexpr UINT WM_PROGRESS_MODE = 0x8107;
constexpr UINT WM_HELP_TEXT = 0x8200;
constexpr UINT WM_LOGIN_RESULT = 0x8300;
constexpr UINT WM_RELOAD_PANEL = 0x8301;
// The notification-area icon's callback: wParam the icon id, lParam the mouse message.
constexpr UINT WM_TRAY_NOTIFY = 0x401;
// A page switch asked for on another thread than the main window's: lParam the heap request (the
// main window runs and frees it).
constexpr UINT WM_SWITCH_PAGE = 0x8110;
// Posted by the main window to itself when it was shown again: by then the showing is complete and
// the windows can be painted.
constexpr UINT WM_REPAINT_SHOWN = 0x8111;
// The count of open modal floating windows changed on another thread: the main frame enables or
// disables the main windows as the count now says.
constexpr UINT WM_FLOATING_MODAL = 0x8112;
// Posted to an open modal floating window's frame by another thread (the main frame's, which came
// forward over it): the window comes forward again, on its own thread.
constexpr UINT WM_FLOATING_FORWARD = 0x8113;
