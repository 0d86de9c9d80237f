// Reads the display's windows for the Linux-side test driver: one line per window, top-level
// windows and all their descendants, tab-separated:
//   handle parent owner id class left top right bottom visible style exstyle layered key alpha flags text
//   checked
// "checked" is BM_GETCHECK's answer for a check box (0, 1 or 2) and empty for other windows.
// "layered" is 1 when GetLayeredWindowAttributes answered; the text has tabs and line breaks
// escaped as \t, \r and \n; a password edit's text reads "(hidden)".
// With "--hold <file> <seconds>" it instead opens the file without sharing, prints "held", keeps it
// open for the given time and exits. With "--command <class> <id>" it posts the top-level window of
// that class a WM_COMMAND as a click of the control `id` would; "#<handle>" in place of the class
// names one window (of several instances) by the handle this report printed.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring Escaped(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\t')
            out += L"\\t";
        else if (c == L'\r')
            out += L"\\r";
        else if (c == L'\n')
            out += L"\\n";
        else if (c == L'\\')
            out += L"\\\\";
        else
            out += c;
    }
    return out;
}

std::wstring CheckState(HWND window, const wchar_t* className)
{
    if (_wcsicmp(className, L"Button") != 0)
        return L"";
    const LONG type = GetWindowLongW(window, GWL_STYLE) & BS_TYPEMASK;
    if (type != BS_CHECKBOX && type != BS_AUTOCHECKBOX && type != BS_3STATE && type != BS_AUTO3STATE)
        return L"";
    DWORD_PTR state = 0;
    SendMessageTimeoutW(window, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &state);
    return std::to_wstring(state);
}

void Report(HWND window)
{
    wchar_t className[256] = {};
    GetClassNameW(window, className, 256);
    wchar_t text[512] = {};
    // A window of another process answers WM_GETTEXT through its own thread; one that hangs is
    // skipped rather than waited for.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &ignored);
    // What a password field holds never reaches a driver's output.
    if (_wcsicmp(className, L"Edit") == 0 && (GetWindowLongW(window, GWL_STYLE) & ES_PASSWORD) != 0)
        wcscpy_s(text, L"(hidden)");
    RECT place = {};
    GetWindowRect(window, &place);
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    const BOOL layered = GetLayeredWindowAttributes(window, &key, &alpha, &flags);
    const HWND parent = GetAncestor(window, GA_PARENT) == GetDesktopWindow() ? nullptr : GetParent(window);
    std::wstring line = std::to_wstring(reinterpret_cast<uintptr_t>(window)) + L"\t" +
                        std::to_wstring(reinterpret_cast<uintptr_t>(parent)) + L"\t" +
                        std::to_wstring(reinterpret_cast<uintptr_t>(GetWindow(window, GW_OWNER))) + L"\t" +
                        std::to_wstring(parent != nullptr ? GetDlgCtrlID(window) : 0) + L"\t" + className + L"\t" + std::to_wstring(place.left) + L"\t" + std::to_wstring(place.top) + L"\t" +
                        std::to_wstring(place.right) + L"\t" + std::to_wstring(place.bottom) + L"\t" +
                        (IsWindowVisible(window) ? L"1" : L"0") + L"\t" +
                        std::to_wstring(GetWindowLongW(window, GWL_STYLE) & 0xFFFFFFFFu) + L"\t" +
                        std::to_wstring(GetWindowLongW(window, GWL_EXSTYLE) & 0xFFFFFFFFu) + L"\t" +
                        (layered ? L"1" : L"0") + L"\t" + std::to_wstring(key) + L"\t" + std::to_wstring(alpha) +
                        L"\t" + std::to_wstring(flags) + L"\t" + Escaped(text) + L"\t" + CheckState(window, className) +
                        L"\n";
    char narrow[4096] = {};
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, narrow, sizeof(narrow) - 1, nullptr, nullptr);
    std::fputs(narrow, stdout);
}

BOOL CALLBACK OnChild(HWND window, LPARAM)
{
    Report(window);
    return TRUE;
}

BOOL CALLBACK OnTopLevel(HWND window, LPARAM)
{
    Report(window);
    EnumChildWindows(window, OnChild, 0);
    return TRUE;
}

int Hold(const wchar_t* file, int seconds)
{
    const HANDLE held = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::printf("cannot hold: %lu\n", GetLastError());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(seconds) * 1000);
    CloseHandle(held);
    return 0;
}

int PostCommand(const wchar_t* className, int id)
{
    const HWND window = className[0] == L'#'
                            ? reinterpret_cast<HWND>(static_cast<uintptr_t>(_wcstoui64(className + 1, nullptr, 10)))
                            : FindWindowW(className, nullptr);
    if (window == nullptr || !PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0x0202), 0)) {
        std::puts("no such window");
        return 1;
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 4 && std::wcscmp(argv[1], L"--hold") == 0)
        return Hold(argv[2], _wtoi(argv[3]));
    if (argc == 4 && std::wcscmp(argv[1], L"--command") == 0)
        return PostCommand(argv[2], _wtoi(argv[3]));
    EnumWindows(OnTopLevel, 0);
    std::fflush(stdout);
    return 0;
}
