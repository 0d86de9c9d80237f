#pragma once
#include <windows.h>

// The window class "WebformClass": a child window that hosts the system's web browser control.
// Its owner writes a page (WM_WEBF_READY, WM_WEBF_SET, then an empty window text) or sets a URL as
// the window text; navigations the page starts are cancelled and reported as WFN_SUBMIT with the
// decoded query (Controls/Notifications.h). lParam carries each message's argument.
constexpr UINT WM_WEBF_READY = WM_USER;           // the open page file's handle (a new one if none)
constexpr UINT WM_WEBF_SET = WM_USER + 1;         // lParam: text appended to the page; bytes written
constexpr UINT WM_WEBF_GETURL = WM_USER + 2;      // the last intercepted URL (the host's), or null
constexpr UINT WM_WEBF_GETFIELD = WM_USER + 3;    // lParam: a field name; its value (the host's), or null
constexpr UINT WM_WEBF_GETDOCUMENT = WM_USER + 4; // IHTMLDocument2 with a reference for the caller, or null
constexpr UINT WM_WEBF_GETBROWSER = WM_USER + 5;  // IWebBrowser2 with a reference for the caller, or null
constexpr UINT WM_WEBF_GETELEMENT = WM_USER + 6;  // lParam: a name; IHTMLElement (referenced), or null

constexpr const wchar_t* kWebformClassName = L"WebformClass";

// The class's window procedure.
LRESULT CALLBACK WebformWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Registers the class once, whichever thread asks first; its atom (0 when registering failed).
// Called where the windows that hold a web form are made.
ATOM RegisterWebformClass();
