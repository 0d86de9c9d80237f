#pragma once
#include <windows.h>

// The program after its handlers are installed: resources, class registration, the switches, the
// single-instance exit, InitInstance, the restart after an update and the message loop. Returns
// the exit code; exceptions pass to the caller.
int RunProgram(HINSTANCE instance, const wchar_t* commandLine);

// Brings a running instance's windows forward; true when a window of the main class exists.
bool ActivateRunningInstance();
