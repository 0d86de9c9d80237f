#include "Forms/ShellStandIns.h"

#include "Controls/WindowGuard.h"
#include "Forms/Messages.h"
#include "Forms/SchedulerTick.h"
#include "Forms/ShellGlobals.h"
#include "Forms/ShellState.h"

namespace {

// The main window lies on the frame: its left and top, 17 pixels narrower and 10 lower.
void CarryMainWindow(HWND frame)
{
    const HWND main = g_MainWindow.load();
    if (main == nullptr || IsIconic(frame))
        return;
    RECT place = {};
    GetWindowRect(frame, &place);
    SetWindowPos(main, nullptr, place.left, place.top, place.right - place.left - 17, place.bottom - place.top - 10,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT FrameMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_MOVE:
    case WM_SIZE:
        CarryMainWindow(window);
        break;
    case WM_STATUS_TEXT:
        // The status line is not shown yet; the text is the receiver's to free.
        delete[] reinterpret_cast<wchar_t*>(wParam);
        return 0;
    case WM_TIMER:
        if (wParam == IDT_SCHEDULER) {
            SchedulerTick();
            return 0;
        }
        break;
    case WM_DESTROY:
        if (g_FrameWindow.load() == window)
            g_FrameWindow = nullptr;
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

LRESULT CALLBACK TransWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"TransWndProc"), window, message, wParam, lParam,
                           [&] { return FrameMessage(window, message, wParam, lParam); });
}
