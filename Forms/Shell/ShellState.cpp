/*
 * Defines the shell's process-wide flags, names and drawing handles; a null handle means it is not
 * made yet.
 */
#include "Forms/Shell/ShellState.h"

std::atomic<uint8_t> g_InitDone{0};
std::atomic<uint8_t> g_WindowHidden{0};
std::atomic<uint8_t> g_FocusDone{0};

HINSTANCE g_Instance = nullptr;
std::wstring g_WindowTitle;
std::wstring g_MainClassName;
RECT g_DesktopRect = {};

HBITMAP g_LogoBitmap = nullptr;
HBRUSH g_KeyBrush = nullptr;
HPEN g_KeyPen = nullptr;
HBRUSH g_DarkBrush = nullptr;
