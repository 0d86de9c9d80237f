#pragma once
#include <windows.h>

#include <cstdint>

// Hands a line of text and the job phase to the progress page (nothing while its detail area is
// hidden).
void PostProgressText(const wchar_t* text, int64_t phase);
// The same, also while the detail area is hidden (the analyzer shows each file it hashes).
void PostProgressLine(const wchar_t* text, int64_t phase);
// Posts a status line to the frame window.
void PostStatusText(const wchar_t* text);
// The checkpoint of every job phase: waits while paused; an abort while paused ends the job with
// JOB_ABORTED. Callers test the job's failed flag afterwards.
void WaitWhilePaused();

// The progress page's controls, addressed by identifier; nothing happens while there is no page.
// Sets the explanation label's text in the explanation colour.
void SetProgressExplanation(const wchar_t* text);
// Posts one of the bar messages (WM_BAR_SETMAX, WM_BAR_SETBASE, WM_BAR_SETPOS, WM_BAR_STEP).
void PostBarMessage(int bar, UINT message, WPARAM value);
// Replaces a bar's caption (its window text) and repaints the bar.
void SetBarCaption(int bar, const wchar_t* text);
