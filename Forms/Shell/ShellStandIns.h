#pragma once
#include <windows.h>

// Stand-ins for the shell's windows, pages and services that later work replaces, each doing the
// least the start-up needs.

// The seven pages (stand-ins: an empty, hidden page window each, under the main window, its window
// text the page's name, such as "Home page").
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

// Window classes of controls and dialogs not built yet (stand-ins: each class registered with the
// default procedure, so templates naming it still load).
void RegisterOrvelTree();
void RegisterOrvelList();
void RegisterChooseDLG();
void RegisterDriveTools();
void RegisterCoolHelp();

// Refreshes the home page's detailed view (stand-in: nothing to refresh).
void UpdateHomeFancy();
