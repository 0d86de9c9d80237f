#pragma once
#include <windows.h>

#include "Base/LogFormat.h"

// Where a window procedure lives, for the log line of what its guard caught.
struct WindowProcSite {
    const wchar_t* function;
    const wchar_t* source;
    int line;
};
#define ORVEL_PROC_SITE(function) (WindowProcSite{(function), ORVEL_WFILE, __LINE__})

// Logs the exception being handled (call only inside a catch block) at level 0 under the
// procedure's own name: "Windows Exception %s\n" for a WinException, "C Exception %s\n" for a
// thrown text or standard exception, "Unknown Exception %s\n" for a structured exception (with its
// code) and "Unknown Exception\n" for anything else. Returns what the message then answers: FALSE
// for WM_NCCREATE, so that no window is made without its record, otherwise DefWindowProc's answer.
LRESULT ReportWindowProcFailure(const WindowProcSite& site, HWND window, UINT message, WPARAM wParam,
                                LPARAM lParam);

// Logs the exception being handled (call only inside a catch block) as ReportWindowProcFailure
// does, for callers that answer on their own (COM methods called by a system object).
void LogCaughtException(const WindowProcSite& site);

// Runs a window procedure's body so that no exception leaves it: a window procedure is called
// from the system's dispatcher, which can't unwind, so one that throws ends the process.
template <typename Body>
LRESULT GuardWindowProc(const WindowProcSite& site, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                        Body&& body)
{
    try {
        return body();
    } catch (...) {
        return ReportWindowProcFailure(site, window, message, wParam, lParam);
    }
}
