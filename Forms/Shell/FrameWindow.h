#pragma once
#include <windows.h>

// The frame window (class "ORVEL_TRANSPARENT"): the translucent, rounded outline behind the main
// window. It gives the program its shape, its draggable surface and sizing corner and the status
// line, carries the main window and a docked side help panel along, owns the status-line timer and
// the scheduler tick, and takes the result of an asynchronous login.
LRESULT CALLBACK TransWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The frame's answer to WM_NCHITTEST for a point in its client area (screen coordinates): the
// bottom-right sizing corner near that corner, the caption everywhere else so that a drag moves
// the window.
LRESULT FrameClientHitTest(HWND frame, POINT screen);

// The main window takes the activation, over the frame, and the open modal windows come to the
// front over both; nothing while the windows are hidden in the notification area. On the frame's
// thread.
void BringMainWindowsForward();
