#include "Controls/Webform/Webform.h"

ATOM RegisterWebformClass()
{
    // Registered when the first window that may hold a web form is about to be made, not among the
    // process's global objects: registering any window class brings up the system's desktop, which
    // a process that never makes a window (a job run headless, a benchmark, an engine test) should
    // not pay for. Never unregistered.
    static const ATOM atom = [] {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = WebformWndProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWebformClassName;
        return RegisterClassExW(&windowClass);
    }();
    return atom;
}
