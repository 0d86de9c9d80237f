#pragma once
#include <windows.h>

#include "Controls/WindowGuard.h"

// The log lines of the list and the tree for what their procedures and expansions caught, each in
// the control's own words: a thrown text or standard exception, a WinException ("%s, Error %d"
// as its text), anything else.
struct FailureTexts {
    const wchar_t* text;    // takes the exception's text
    const wchar_t* windows; // takes the WinException's text and code
    const wchar_t* other;
};

// Logs the exception being handled at level 0; call only inside a catch block. Never throws.
void LogControlFailure(const WindowProcSite& site, const FailureTexts& texts);

// Runs a control procedure's body so that no exception leaves it; what is caught is logged and the
// message goes to the default procedure (WM_NCCREATE then fails: no window without its record).
template <typename Body>
LRESULT GuardControlProc(const WindowProcSite& site, const FailureTexts& texts, HWND window, UINT message,
                         WPARAM wParam, LPARAM lParam, Body&& body)
{
    try {
        return body();
    } catch (...) {
        LogControlFailure(site, texts);
        if (message == WM_NCCREATE)
            return FALSE;
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
