#pragma once
#include <windows.h>

// The shell's drawing resources: the window title and main class name, the logo (picture and GDI
// bitmap), the page help texts, the colour-key brush and pen and the dark brush.
void LoadShellResources(HINSTANCE instance);
// Frees what LoadShellResources made, and the splash picture: GDI+ objects must go while GDI+
// still runs, before the process's own objects are destroyed.
void FreeShellResources();
