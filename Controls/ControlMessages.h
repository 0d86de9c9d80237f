#pragma once
#include <windows.h>

// The custom controls' own private messages; the shell's messages (Forms/Shell/Messages.h) take
// them from here.

// The progress bar's commands: its maximum, base or position (wParam), or one step on.
constexpr UINT WM_BAR_SETMAX = 0x8103;
constexpr UINT WM_BAR_SETBASE = 0x8104;
constexpr UINT WM_BAR_SETPOS = 0x8105;
constexpr UINT WM_BAR_STEP = 0x8106;
// A change to a custom control made on another thread; lParam: the heap change (the control runs
// and frees it, or frees it unrun when the window goes first).
constexpr UINT WM_CONTROL_CHANGE = 0x8400;
