#pragma once
#include <windows.h>

#include <atomic>

// What the custom controls share with the windows they live in: the frame window (brought forward
// when a control is pressed, `ActivateForPress`) and the main window (the owner of the pages' controls), set when the
// shell creates them and read from every thread; the shared off-screen drawing context; the icons
// of the rows. The shell fills them in and takes them from here.
extern std::atomic<HWND> g_FrameWindow;
extern std::atomic<HWND> g_MainWindow;

// The shared off-screen drawing context: a memory context holding a bitmap of the main window's
// client size, made by the main window; every custom control paints its picture at its origin and
// copies it to its own window. Set and read on the user-interface thread only.
extern HDC g_SharedDrawingContext;

// The icons the start-up worker loads for the pages and controls (null where a source is missing).
struct SharedIcons {
    HICON shell15Small = nullptr;
    HICON shell4Small = nullptr;
    HICON driveLarge = nullptr;
    HICON driveSmall = nullptr;
    HICON networkLarge = nullptr;
    HICON migrationLarge = nullptr;
    HICON treeRow = nullptr;
};
extern SharedIcons g_SharedIcons;

// A press on a control activates the frame window, which takes the program's keys and wheel. While a
// modal window is open the frame is disabled and the press can only come from the modal window: it
// activates the top-level window the control lies in instead, so that the dialog stays the active
// window in front of the page (an activated frame was raised over the page and the dialog where the
// program's windows are its own, without a window manager).
void ActivateForPress(HWND control);
