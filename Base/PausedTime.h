#pragma once
#include <windows.h>

#include <vector>

// The spans the job under way stood paused, in local time, so that a stage's elapsed time leaves
// them out. The progress page notes each change of the pause on the user-interface thread; the run
// start forgets an earlier job's; any thread reads them.
struct PausedSpan {
    SYSTEMTIME from = {};
    // No date (a zero year) while the job is still paused.
    SYSTEMTIME to = {};
};

// Opens a span at Pause, closes the open one at Continue; a repeated call changes nothing.
void NotePauseChange(bool paused);
void ForgetPausedSpans();
std::vector<PausedSpan> PausedSpans();
