#pragma once
#include <windows.h>

// The program after its handlers are installed: resources, class registration, the switches,
// InitInstance, the restart after an update and the message loop. Returns
// the exit code; exceptions pass to the caller.
int RunProgram(HINSTANCE instance, const wchar_t* commandLine);
