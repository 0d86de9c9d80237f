/*
 * Wraps the Win32 calls the custom controls have in common: class registration, window creation,
 * identity and thread checks, and reading text and client size. A class has to be registered
 * before a window of it can be created. The class and thread checks together guard access to a
 * control's record, which lives in the extra bytes reserved at registration.
 */
#include "Controls/ControlWindow.h"

#include "Controls/ControlHost.h"

#include <string>

void RegisterControlClass(const wchar_t* className, WNDPROC procedure, LPCWSTR cursor)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = 0;
    windowClass.lpfnWndProc = procedure;
    // Room for the one pointer that the record templates read and write at offset 0.
    windowClass.cbWndExtra = sizeof(void*);
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, cursor);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass);
}

HWND CreateControlWindow(const wchar_t* className, const wchar_t* text, DWORD extraStyle, const RECT& place,
                         HWND parent, INT_PTR menuValue)
{
    return CreateWindowExW(WS_EX_CONTROLPARENT, className, text, WS_CHILD | WS_VISIBLE | extraStyle, place.left,
                           place.top, place.right, place.bottom, parent, reinterpret_cast<HMENU>(menuValue),
                           GetModuleHandleW(nullptr), nullptr);
}

bool IsWindowOfClass(HWND window, const wchar_t* className)
{
    if (window == nullptr)
        return false;
    // A class name longer than 63 characters is cut here and so cannot match.
    wchar_t name[64] = {};
    if (GetClassNameW(window, name, 64) == 0)
        return false;
    return lstrcmpiW(name, className) == 0;
}

bool OnWindowThread(HWND window)
{
    // A window that no longer exists yields thread id 0, which matches no running thread.
    return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

HDC SharedDrawingContext()
{
    return g_SharedDrawingContext;
}

HFONT DefaultGuiFont()
{
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void SetTextFromCreation(HWND window, const CREATESTRUCTW& creation)
{
    // A template may name its text by resource ordinal; controls take only real texts.
    if (creation.lpszName == nullptr || IS_INTRESOURCE(creation.lpszName))
        return;
    // Going straight to the default procedure sets the text without sending WM_SETTEXT through the
    // control's own procedure.
    DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(creation.lpszName));
}

std::wstring WindowTextOf(HWND window, int limit)
{
    // The limit counts the terminator, so 400 leaves room for 399 characters; the resize then cuts
    // the unused rest, or everything on failure.
    std::wstring text(static_cast<size_t>(limit), L'\0');
    const int length = GetWindowTextW(window, &text[0], limit);
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

RECT ClientRectOf(HWND window)
{
    RECT client = {};
    GetClientRect(window, &client);
    return client;
}
