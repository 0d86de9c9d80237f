/*
 * Opens two popup windows of one class, a frame and the pane it owns, near the right edge of the
 * main frame. Show records both handles, and they alone tell whether the panel is open. The text
 * lives outside the windows: it is filled on opening and replaced by each WM_HELP_TEXT.
 */
#include "Forms/Shell/CoolHelpStandIn.h"

#include "Class/XLog.h"
#include "Controls/WindowGuard.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/ShellGlobals.h"

#include <memory>

OrvelCoolHelp g_CoolHelp;

namespace {

constexpr wchar_t kPaneClass[] = L"OrvelCoolHelpStandIn";

std::wstring& PaneText()
{
    static std::wstring text;
    return text;
}

LRESULT PaneMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The text must come from new wchar_t[], because the unique_ptr ends it with delete[]; null
    // empties the stored text.
    if (message == WM_HELP_TEXT) {
        // The text is the receiver's to free.
        const std::unique_ptr<wchar_t[]> text(reinterpret_cast<wchar_t*>(wParam));
        PaneText() = text != nullptr ? text.get() : L"";
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK PaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"CoolHelpStandInProc"), window, message, wParam, lParam,
                           [&] { return PaneMessage(window, message, wParam, lParam); });
}

void RegisterPaneClass()
{
    // The static initialiser runs once per process, so reopening the panel doesn't register the
    // class again.
    static const ATOM registered = [] {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = PaneProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        windowClass.lpszClassName = kPaneClass;
        return RegisterClassExW(&windowClass);
    }();
    (void)registered;
}

} // namespace

void OrvelCoolHelp::Show(const wchar_t*)
{
    if (IsOpen())
        return;
    RegisterPaneClass();
    // These bounds apply without a main frame: the windows then start at x = 700 - 27 = 673, y =
    // 0.
    RECT place = {0, 0, 700, 600};
    if (const HWND owner = g_FrameWindow.load())
        GetWindowRect(owner, &place);
    const HWND newFrame = CreateWindowExW(0, kPaneClass, L"Orvel Help", WS_POPUP | WS_VISIBLE, place.right - 27,
                                          place.top, 300, 600, g_FrameWindow.load(), nullptr,
                                          GetModuleHandleW(nullptr), nullptr);
    const HWND newPane = CreateWindowExW(0, kPaneClass, L"", WS_POPUP | WS_VISIBLE, place.right - 27, place.top,
                                         300, 600, newFrame, nullptr, GetModuleHandleW(nullptr), nullptr);
    PaneText() = CurrentHelpText();
    frame = newFrame;
    pane = newPane;
}

void OrvelCoolHelp::Close()
{
    // The pane goes first: destroying the frame would destroy its owned pane too and leave a stale
    // handle here. The exchange clears each member before DestroyWindow, so messages handled
    // meanwhile find it null.
    if (const HWND oldPane = pane.exchange(nullptr))
        DestroyWindow(oldPane);
    if (const HWND oldFrame = frame.exchange(nullptr))
        DestroyWindow(oldFrame);
}

std::wstring CoolHelpPaneText()
{
    return PaneText();
}
