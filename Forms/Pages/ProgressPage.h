#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "Forms/Pages/OrvelPanel.h"

// The Progress page: the title, four stage bars whose captions show each stage's elapsed time, the
// status line, the detail text with the current stage's figures, the explanation line, and Pause
// (Continue) with Abort while paused. Job threads set its labels and bars and post it progress
// lines and mode messages; once a second it refreshes the last stage's caption, detail and bar from
// the job state it holds meanwhile. User-interface thread only.

extern OrvelPanel g_ProgressPanel;
// The slot of the last progress line; a mode message (a run's start or end) puts it back to 0.
extern std::atomic<int32_t> g_LastProgressSlot;

constexpr UINT_PTR IDT_PROGRESS_REFRESH = 20000;

INT_PTR CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL CALLBACK LayoutProgressChild(HWND child, LPARAM value);
// With a line, shows it as the status line (and frees it); without one, refreshes the stage of
// `slot` from the job state.
void RefreshProgressPage(wchar_t* line, int64_t slot);
