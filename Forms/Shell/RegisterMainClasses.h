#pragma once
#include <windows.h>

// Registers the frame window's class "ORVEL_TRANSPARENT" and the main window's class (string 109).
void RegisterMainClasses(HINSTANCE instance);
