#pragma once
#include <windows.h>

// The help window: an ordinary top-level window "Orvel Backup Help" (class "OrvelHelp") whose
// browser child (a web form host, id 0x67) shows the help of the page in view. It runs on a thread
// of its own, with its own message loop and OLE, so that the browser never blocks the main windows;
// the window and its child belong to that thread. At most one exists in the process.

constexpr int kHelpBrowserId = 0x67;

// The thread procedure: brings an existing help window forward, or makes one and runs its message
// loop until it is closed.
DWORD WINAPI HelpThread(LPVOID parameter);
// Registers "OrvelHelp" (again: a second registration fails harmlessly).
bool RegisterHelpClass();
// Makes and shows the help window on the calling thread, its page holding the current help text;
// false when the window could not be made.
bool CreateHelpWindow();
LRESULT CALLBACK HelpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The help window, or null; any thread may read it.
HWND CurrentHelpWindow();

// Starts HelpThread and keeps its handle for the exit (the main window's side of command 117).
void StartHelpThread();
// How many help threads StartHelpThread started are still running.
size_t RunningHelpThreads();
// Asks the help window to close and waits up to `timeoutMs` for every help thread started, logging
// one that did not end; for the program's exit, before the global objects go.
void EndHelpThreads(DWORD timeoutMs);
