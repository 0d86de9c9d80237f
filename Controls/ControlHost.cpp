#include "Controls/ControlHost.h"

std::atomic<HWND> g_FrameWindow{nullptr};
std::atomic<HWND> g_MainWindow{nullptr};
HDC g_SharedDrawingContext = nullptr;
SharedIcons g_SharedIcons;
