#pragma once
#include <windows.h>

#include <cstdint>

#include "Base/ShellPort.h"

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

// The progress page's controls; nothing happens while there is no page. All go through the shell's
// port (Base/ShellPort.h).
// Sets the explanation label's text in the explanation colour.
void SetProgressExplanation(const wchar_t* text);
// Tells a bar its maximum, base or position, or moves it a step.
void PostBarMessage(ProgressBar bar, BarCommand command, uint64_t value);
// Replaces a bar's caption and repaints the bar.
void SetBarCaption(ProgressBar bar, const wchar_t* text);
