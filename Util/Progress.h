#pragma once
#include <cstdint>

// Hands a line of text and the job phase to the progress page (nothing while its detail area is
// hidden).
void PostProgressText(const wchar_t* text, int64_t phase);
// Posts a status line to the frame window.
void PostStatusText(const wchar_t* text);
// The checkpoint of every job phase: waits while paused; an abort while paused ends the job with
// JOB_ABORTED. Callers test the job's failed flag afterwards.
void WaitWhilePaused();
