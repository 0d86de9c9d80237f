#pragma once
#include <windows.h>

#include "Forms/Pages/OrvelPanel.h"

// The Summary page that ends every backup and restore: the job's summary writes its title, text,
// orb and button and shows it; the button restarts Windows when the restore asked for it, unlocks
// the navigation the job locked, loads the newest inventory and goes Home. The button's steps wait
// (a 100 ms timer) until the job's thread has ended: until then the job is still emptying and
// replacing its state. User-interface thread only.

extern OrvelPanel g_SummaryPanel;

constexpr UINT_PTR IDT_SUMMARY_WAIT = 20003;

INT_PTR CALLBACK SummaryProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Enables the shutdown privilege and asks Windows to restart, letting programs that answer save
// their work; true when the restart was requested. A refusal is logged with its error.
bool RebootComputer();
