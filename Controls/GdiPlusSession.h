#pragma once
#include <windows.h>

#include "Controls/GdiPlus.h"

// Starts GDI+ for the process on first use; never shut down (painters may run until the process
// ends). The shell's own start-up then only takes a second reference. False when GDI+ could not
// start: the painters then draw nothing.
bool GdiPlusReady();

// The families the painters write with, each resolved once: the family named, or else the first
// of the machine's sans-serif families that exists (a recovery environment may lack Arial; a bare
// Wine prefix lacks it). Null only when no family at all exists: the painters then draw no text.
const Gdiplus::FontFamily* ArialFamily();
const Gdiplus::FontFamily* ArialBlackFamily();
