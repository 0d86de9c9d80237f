#pragma once
#include <windows.h>

// One message of the user-interface thread's loop: the accelerator table for the message's
// window, then the main window's dialog navigation, then translation and dispatch.
void HandleLoopMessage(MSG& message, HACCEL accelerators, HWND mainWindow);
// Runs the loop until the quit message; returns its exit code.
int RunMessageLoop(HACCEL accelerators);
