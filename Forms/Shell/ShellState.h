#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Controls/ControlHost.h"
#include "Util/Update/UpdateState.h"

// The application shell's process-wide state: the flags the
// start-up worker and the windows share, the windows and the shared drawing resources.

// The start-up worker has finished (on every way out).
extern std::atomic<uint8_t> g_InitDone;
// The frame and main windows are hidden in the notification area or minimised.
extern std::atomic<uint8_t> g_WindowHidden;
// The frame has dropped its topmost state once.
extern std::atomic<uint8_t> g_FocusDone;

extern HINSTANCE g_Instance;
// Strings 103 and 109.
extern std::wstring g_WindowTitle;
extern std::wstring g_MainClassName;
// Read once by InitInstance.
extern RECT g_DesktopRect;

// The logo as a GDI bitmap, its transparent parts in the picture's top-left colour; null when the
// picture could not be loaded.
extern HBITMAP g_LogoBitmap;
// The colour key RGB(30, 0, 30) as brush and pen, and the dark brush RGB(10, 10, 10).
extern HBRUSH g_KeyBrush;
extern HPEN g_KeyPen;
extern HBRUSH g_DarkBrush;


// Where the shell's windows go and how big they are.
constexpr int kMainWidth = 700;
constexpr int kMainHeight = 600;
constexpr COLORREF kMainColourKey = RGB(30, 0, 30);
constexpr BYTE kFrameOpacity = 210;
constexpr int kPagesTop = 110;
// The notification-area icon.
constexpr UINT kTrayIconId = 128;
constexpr UINT_PTR IDT_SCHEDULER = 20003;
