/*
 * Holds the windows, drawing context and icons the controls share, and picks the window a press
 * activates.
 */
#include "Controls/ControlHost.h"

std::atomic<HWND> g_FrameWindow{nullptr};
std::atomic<HWND> g_MainWindow{nullptr};
HDC g_SharedDrawingContext = nullptr;
SharedIcons g_SharedIcons;

void ActivateForPress(HWND control)
{
    HWND target = g_FrameWindow.load();
    // GA_ROOT climbs the parent chain to the top-level window.
    if (target == nullptr || !IsWindowEnabled(target))
        target = control != nullptr ? GetAncestor(control, GA_ROOT) : nullptr;
    if (target == nullptr)
        return;
    SetActiveWindow(target);
    SetForegroundWindow(target);
}
