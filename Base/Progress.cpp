/*
 * Hands progress output straight to the shell's port and keeps no text of its own. Only the pause
 * checkpoint blocks its caller, on the shared pause and abort flags.
 */
#include "Base/Progress.h"

#include "Base/JobFlags.h"
#include "Base/JobPort.h"
#include "Base/JobWait.h"

void PostProgressText(const wchar_t* text, int64_t phase)
{
    Shell().ProgressLine(text, phase, false);
}

void PostProgressLine(const wchar_t* text, int64_t phase)
{
    Shell().ProgressLine(text, phase, true);
}

void SetProgressExplanation(const wchar_t* text)
{
    Shell().ProgressExplanation(text);
}

void PostBarMessage(ProgressBar bar, BarCommand command, uint64_t value)
{
    Shell().Bar(bar, command, value);
}

void SetBarCaption(ProgressBar bar, const wchar_t* text)
{
    Shell().BarCaption(bar, text);
}

void PostStatusText(const wchar_t* text)
{
    Shell().StatusText(text);
}

void WaitWhilePaused()
{
    if (!g_Paused)
        return;
    // An abort asked while paused, or a failure of the job elsewhere, ends the pause.
    if (JobWait().Slice(100).Until([] { return !g_Paused; }) == WaitEnd::Ready)
        return;
    // Both flags are read again because the pause may have been lifted just as the wait ended; the
    // job then goes on.
    if (!(g_AbortRequested && g_Paused))
        return;
    Job().AbortCurrent();
}
