#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

// The main window: the borderless, colour-keyed pop-up on the frame that carries the logo, the
// title-bar orbs, the navigation buttons, the help tab and the pages. It makes the shared
// off-screen drawing context, owns the notification-area icon and refuses suspend requests while a
// job runs.
LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Places the pages, the orbs on the right of the title bar and the help tab for a client size.
void LayoutMainWindow(int width, int height);
// Every way the windows are shown again (from the notification area, the taskbar or a second start,
// after a maximise or its undo, after a start with "-MIN") ends here: the shared drawing context is
// made again at the main window's size, the pages are placed, and the main window with its pages
// and the frame's status line are painted at once. Size changes made while the windows were hidden
// were not taken, so nothing drawn before can be trusted. User-interface thread only.
void RepaintShownWindows();

// The one-time shutdown: the help window closed (its thread waited for up to 5 seconds), the icon removed, the shadow copies released, "Application Exit" logged
// and the shutdown event written. A second call does nothing.
void ExitCleanup();
// Set once ExitCleanup has run.
extern std::atomic<uint8_t> g_ExitDone;

// The command of a control (low word of wParam) and its notification code (high word).
LRESULT MainWindowCommand(HWND window, WPARAM wParam, LPARAM lParam);
// The notification-area icon's callback.
LRESULT MainWindowTrayNotify(HWND window, WPARAM wParam, LPARAM lParam);
// The answer to a power broadcast: a suspend query is refused while a backup or a restore runs.
LRESULT PowerBroadcastAnswer(WPARAM event);
// True while the frame is maximised by the "+" orb.
bool MainWindowMaximised();
// The desktop rectangle read at start-up (read now when the start-up has not run).
RECT ShellDesktopRect();
