#pragma once
#include <windows.h>

// The seven pages of the main window: their windows and their creators, each called once by the
// start-up with the main window. The windows live until the main window goes; the user-interface
// thread writes these handles, other threads only read them.
struct ShellPages {
    HWND login = nullptr;
    HWND home = nullptr;
    HWND progress = nullptr;
    HWND explorer = nullptr;
    HWND activityLog = nullptr;
    HWND summary = nullptr;
    HWND options = nullptr;
};
extern ShellPages g_Pages;

HWND CreateLoginWindow(HWND parent);
HWND CreateHomeWindow(HWND parent);
HWND CreateProgressWindow(HWND parent);
HWND CreateExplorerWindow(HWND parent);
HWND CreateActivityLogWindow(HWND parent);
HWND CreateSummaryWindow(HWND parent);
HWND CreateOptionsWindow(HWND parent);
