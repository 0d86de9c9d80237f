/*
 * Makes hidden child windows in place of the Home and Restore Explorer pages: both creators share
 * one window class and one size, and keep the handle in g_Pages, from where page switching shows
 * and hides it.
 */
#include "Forms/Shell/ShellStandIns.h"

#include "Controls/WindowGuard.h"
#include "Forms/Shell/ShellState.h"

namespace {

constexpr wchar_t kPageStandInClass[] = L"OrvelPageStandIn";

LRESULT CALLBACK PageStandInProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"PageStandInProc"), window, message, wParam, lParam,
                           [&] { return DefWindowProcW(window, message, wParam, lParam); });
}

// The page's name is its window text, so that a reader of the windows tells the pages apart.
HWND CreatePage(HWND parent, HWND& slot, const wchar_t* name)
{
    // A static initialiser runs once, at the first page made; registering the same class name
    // again for the second page would fail.
    static const ATOM registered = [] {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = PageStandInProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kPageStandInClass;
        return RegisterClassExW(&windowClass);
    }();
    (void)registered;
    // Without WS_VISIBLE the page stays hidden until a switch shows it.
    slot = CreateWindowExW(0, kPageStandInClass, name, WS_CHILD | WS_CLIPSIBLINGS, 0, kPagesTop, kMainWidth,
                           kMainHeight - kPagesTop, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    return slot;
}

} // namespace

HWND CreateHomeWindow(HWND parent)
{
    return CreatePage(parent, g_Pages.home, L"Home page");
}
HWND CreateExplorerWindow(HWND parent)
{
    return CreatePage(parent, g_Pages.explorer, L"Restore Explorer page");
}

void UpdateHomeFancy() {}
