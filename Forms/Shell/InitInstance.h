#pragma once
#include <windows.h>

// Registers every window class, loads the options and the user, runs the start-up worker and
// waits for it, then builds the frame and main windows with their controls, the pages and the
// notification-area icon. True when the windows were built or an update asks for a restart;
// false when the main window could not be made.
bool InitInstance(HINSTANCE instance);
