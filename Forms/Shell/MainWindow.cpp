#include "Forms/Shell/MainWindow.h"

#include "Controls/ControlWindow.h"
#include "Controls/GdiScope.h"
#include "Controls/Painters.h"
#include "Controls/WindowGuard.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "Forms/Shell/TrayIcon.h"
#include "Class/JobState.h"

namespace {

// The shared drawing context's bitmap and the bitmap the context held first.
struct DrawingSurface {
    HBITMAP bitmap = nullptr;
    HGDIOBJ first = nullptr;
};
DrawingSurface g_Surface;

// A new off-screen bitmap of the window's client size replaces the old one.
void SizeSurface(HWND window, int width, int height)
{
    if (g_SharedDrawingContext == nullptr || width <= 0 || height <= 0)
        return;
    WindowContext screen(window);
    const HBITMAP fresh = CreateCompatibleBitmap(screen.Get(), width, height);
    if (fresh == nullptr)
        return;
    SelectObject(g_SharedDrawingContext, fresh);
    if (g_Surface.bitmap != nullptr)
        DeleteObject(g_Surface.bitmap);
    g_Surface.bitmap = fresh;
}

// Made with the window, with its bitmap: size messages are skipped while the window-hidden flag is
// set, and the pages and controls paint into the context before any of them arrives.
void MakeDrawingContext(HWND window)
{
    WindowContext screen(window);
    const HDC context = CreateCompatibleDC(screen.Get());
    if (context == nullptr)
        return;
    g_SharedDrawingContext = context;
    g_Surface.first = GetCurrentObject(context, OBJ_BITMAP);
    const RECT client = ClientRectOf(window);
    SizeSurface(window, client.right > 0 ? client.right : kMainWidth, client.bottom > 0 ? client.bottom : kMainHeight);
}

void FreeDrawingContext()
{
    if (g_SharedDrawingContext == nullptr)
        return;
    if (g_Surface.first != nullptr)
        SelectObject(g_SharedDrawingContext, g_Surface.first);
    if (g_Surface.bitmap != nullptr)
        DeleteObject(g_Surface.bitmap);
    DeleteDC(g_SharedDrawingContext);
    g_SharedDrawingContext = nullptr;
    g_Surface = DrawingSurface();
}

void DrawLogo(HDC context)
{
    if (g_LogoBitmap == nullptr)
        return;
    // Made for this paint and freed in it.
    const HDC source = CreateCompatibleDC(context);
    if (source == nullptr)
        return;
    {
        SelectionScope logo(source, g_LogoBitmap);
        BitBlt(context, 15, 60, 110, 50, source, 5, 5, SRCCOPY);
    }
    DeleteDC(source);
}

void Paint(HWND window)
{
    if (!GetUpdateRect(window, nullptr, FALSE))
        return;
    PaintScope paint(window);
    const RECT client = ClientRectOf(window);
    const HDC picture = g_SharedDrawingContext != nullptr ? g_SharedDrawingContext : paint.Context();
    DrawFormBackground(picture, client);
    DrawLogo(picture);
    if (picture != paint.Context())
        BitBlt(paint.Context(), 0, 0, client.right, client.bottom, picture, 0, 0, SRCCOPY);
}

// The whole client area, the pages' part included, from the shared drawing context: a window shown
// again starts from an empty surface, and a page that paints nothing of its own must not leave it
// black over the frame's status line.
void PaintUnderPages(HWND window)
{
    if (g_SharedDrawingContext == nullptr)
        return;
    // A context of the cache without the style's clipping: the children's area is drawn too.
    const HDC screen = GetDCEx(window, nullptr, DCX_CACHE);
    if (screen == nullptr)
        return;
    const RECT client = ClientRectOf(window);
    DrawFormBackground(g_SharedDrawingContext, client);
    DrawLogo(g_SharedDrawingContext);
    BitBlt(screen, 0, 0, client.right, client.bottom, g_SharedDrawingContext, 0, 0, SRCCOPY);
    ReleaseDC(window, screen);
}

void OnSize(HWND window, WPARAM kind, LPARAM lParam)
{
    const int width = LOWORD(lParam);
    const int height = HIWORD(lParam);
    if (kind == SIZE_MINIMIZED || g_WindowHidden != 0 || width == 0 || height == 0)
        return;
    SizeSurface(window, width, height);
    LayoutMainWindow(width, height);
}

void SizeLimits(MINMAXINFO* limits)
{
    const RECT desktop = ShellDesktopRect();
    limits->ptMaxSize = POINT{kMainWidth, kMainHeight};
    limits->ptMinTrackSize = POINT{kMainWidth, kMainHeight};
    limits->ptMaxTrackSize = POINT{desktop.right - desktop.left, desktop.bottom - desktop.top};
}

// However the window was shown (also by the system, with its owner coming back from the taskbar, or
// by a second start of the program), it is painted once the showing is done.
LRESULT OnPositionChanged(HWND window, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = DefWindowProcW(window, WM_WINDOWPOSCHANGED, wParam, lParam);
    const auto* position = reinterpret_cast<const WINDOWPOS*>(lParam);
    if (position != nullptr && (position->flags & SWP_SHOWWINDOW) != 0)
        PostMessageW(window, WM_REPAINT_SHOWN, 0, 0);
    return result;
}

// A window the user sees is not hidden, whoever showed it.
void OnShownAgain(HWND window)
{
    const HWND frame = g_FrameWindow.load();
    if (!IsWindowVisible(window) || IsIconic(window) || (frame != nullptr && IsIconic(frame)))
        return;
    g_WindowHidden = 0;
    RepaintShownWindows();
}

void DeleteKeyBrushAndPen()
{
    if (g_KeyBrush != nullptr)
        DeleteObject(g_KeyBrush);
    if (g_KeyPen != nullptr)
        DeleteObject(g_KeyPen);
    g_KeyBrush = nullptr;
    g_KeyPen = nullptr;
}

void OnDestroy(HWND window)
{
    ExitCleanup();
    DeleteKeyBrushAndPen();
    FreeDrawingContext();
    if (g_MainWindow.load() == window) {
        g_MainWindow = nullptr;
        ForgetCurrentPage();
    }
    PostQuitMessage(0);
}

LRESULT MainMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // The splash belongs to the start-up worker, whose thread alone can destroy it: it is
        // asked to go should it still exist.
        if (const HWND splash = FindWindowW(L"ORVELSPLASH", nullptr))
            PostMessageW(splash, WM_CLOSE, 0, 0);
        MakeDrawingContext(window);
        return 0;
    case WM_DESTROY:
        OnDestroy(window);
        return 0;
    case WM_SIZE:
        OnSize(window, wParam, lParam);
        return 0;
    case WM_PAINT:
        Paint(window);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_GETMINMAXINFO:
        SizeLimits(reinterpret_cast<MINMAXINFO*>(lParam));
        return 0;
    case WM_COMMAND:
        return MainWindowCommand(window, wParam, lParam);
    case WM_POWERBROADCAST:
        return PowerBroadcastAnswer(wParam);
    case WM_TRAY_NOTIFY:
        return MainWindowTrayNotify(window, wParam, lParam);
    case WM_SWITCH_PAGE:
        RunPostedPageSwitch(wParam, lParam);
        return 0;
    case WM_WINDOWPOSCHANGED:
        return OnPositionChanged(window, wParam, lParam);
    case WM_REPAINT_SHOWN:
        OnShownAgain(window);
        return 0;
    case WM_TIMER:
        if (wParam == IDT_TRAY_RETRY) {
            RetryTrayIcon(window);
            return 0;
        }
        break;
    }
    // A restarted taskbar has lost every icon.
    if (message == TaskbarCreatedMessage() && message != 0) {
        KeepTrayIcon(window);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

void RepaintShownWindows()
{
    const HWND main = g_MainWindow.load();
    if (main == nullptr || g_WindowHidden != 0 || !IsWindowVisible(main) || IsIconic(main))
        return;
    const RECT client = ClientRectOf(main);
    if (client.right > 0 && client.bottom > 0) {
        SizeSurface(main, client.right, client.bottom);
        LayoutMainWindow(client.right, client.bottom);
    }
    PaintUnderPages(main);
    RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    if (const HWND frame = g_FrameWindow.load())
        RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

RECT ShellDesktopRect()
{
    if (g_DesktopRect.right > g_DesktopRect.left && g_DesktopRect.bottom > g_DesktopRect.top)
        return g_DesktopRect;
    RECT desktop = {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    return desktop;
}

LRESULT PowerBroadcastAnswer(WPARAM event)
{
    if (event != PBT_APMQUERYSUSPEND)
        return 0;
    const std::shared_ptr<XInventory> inventory = HoldInventory();
    if (inventory != nullptr && (inventory->backupRunning != 0 || inventory->restoreRunning != 0))
        return BROADCAST_QUERY_DENY;
    return 0;
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"WndProc"), window, message, wParam, lParam,
                           [&] { return MainMessage(window, message, wParam, lParam); });
}
