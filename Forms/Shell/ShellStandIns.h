#pragma once
#include <windows.h>

#include <string>

class XInventory;
struct XDir;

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
void RegisterChooseDLG();
void RegisterDriveTools();
void RegisterCoolHelp();

// Opens the drive tools window on a drive or volume row (stand-in: Forms/Shell/DriveToolsStandIn.cpp,
// which only logs the call). It runs a modal loop and may rebuild the calling tree.
void OpenDriveTools(const std::wstring& path, XInventory* inventory, XDir* node);

// Refreshes the home page's detailed view (stand-in: nothing to refresh).
void UpdateHomeFancy();
