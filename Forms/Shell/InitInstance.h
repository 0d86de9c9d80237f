#pragma once
#include <windows.h>

// Registers every window class, loads the options and the user, runs the start-up worker and
// waits for it, then builds the frame and main windows with their controls, the pages and the
// notification-area icon. When an update installed at start-up replaced a file in use, the
// program starts itself again instead; the windows come up only when that restart failed, so
// something always runs. True when the windows were built; false when the process ends here (the
// restarted program took over, or the main window could not be made).
bool InitInstance(HINSTANCE instance);
