/*
 * Shows the start-up splash and paints it by two routes. CreateSplash builds the window and forces
 * its first paint through SplashProc and SplashPaint, which draw the whole window; later status
 * changes go to PaintSplashStatus, which redraws only the status strip. Both routes read g_Splash,
 * which has no lock, so creating, painting and destroying belong to one thread. Destroying the
 * window frees the picture in WM_DESTROY, and DestroySplash then clears the handles.
 */
#include "Forms/Shell/Splash.h"

#include "Class/XLog.h"
#include "Controls/GdiPlusSession.h"
#include "Controls/GdiScope.h"
#include "Controls/OrvelProgressBar.h"
#include "Controls/WindowGuard.h"
#include "Forms/Shell/ResourceIds.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"

SplashWindow g_Splash;

namespace {

constexpr int kSplashWidth = 500;
constexpr int kSplashHeight = 300;
constexpr int kSplashBarId = 1111;
// X, y, width and height: the area spans rows 240 to 296 of the 300. The status is aligned to its
// top and the notice to its bottom.
const Gdiplus::RectF kTextArea(2.0f, 240.0f, 496.0f, 56.0f);

std::wstring LoadText(UINT id)
{
    wchar_t text[101] = {};
    LoadStringW(g_Instance != nullptr ? g_Instance : GetModuleHandleW(nullptr), id, text, 100);
    return text;
}

// Needs g_Splash.className filled first. For a second splash the registration fails as a
// duplicate, which is ignored because the first class still serves.
void RegisterSplashClass(HINSTANCE instance)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = SplashProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ORVEL_PROGRAM));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = g_Splash.className.c_str();
    RegisterClassExW(&windowClass);
}

// The picture is read and converted once per splash, not at every paint.
HBITMAP SplashPicture()
{
    if (!g_Splash.pictureTried) {
        // Set before the load, so that a picture that fails to load is not tried again at each
        // paint.
        g_Splash.pictureTried = true;
        const HINSTANCE instance = g_Instance != nullptr ? g_Instance : GetModuleHandleW(nullptr);
        if (g_SplashBitmap.Load(IDR_ORVEL_SPLASH, instance))
            g_Splash.picture = g_SplashBitmap.MakeGdiBitmap();
    }
    return g_Splash.picture;
}

void DrawPicture(HDC context)
{
    const HBITMAP picture = SplashPicture();
    if (picture == nullptr)
        return;
    BITMAP size = {};
    GetObjectW(picture, sizeof(size), &size);
    const HDC source = CreateCompatibleDC(context);
    if (source == nullptr)
        return;
    {
        // The block makes the scope end before DeleteDC destroys the context it selected into.
        SelectionScope selected(source, picture);
        SetStretchBltMode(context, HALFTONE);
        // Windows requires the brush origin to be set again after HALFTONE is chosen, or brushes
        // may be misaligned.
        SetBrushOrgEx(context, 0, 0, nullptr);
        StretchBlt(context, 0, 0, kSplashWidth, kSplashHeight, source, 0, 0, size.bmWidth, size.bmHeight, SRCCOPY);
    }
    DeleteDC(source);
}

void DrawBackupWord(HDC context)
{
    // Turns 28 points into pixels by the vertical density: 28 * 96 / 72 gives 37 at 96 dpi, and 56
    // at 144 dpi.
    const int height = 28 * GetDeviceCaps(context, LOGPIXELSY) / 72;
    GdiObject<HFONT> font(CreateFontW(height, 0, 0, 0, 900, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                      CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Arial Black"));
    SelectionScope selected(context, font.Get());
    SetTextColor(context, RGB(255, 255, 255));
    SetBkMode(context, TRANSPARENT);
    // Centring between 120 and 300 puts the middle of the word at row 210, below the middle of the
    // window.
    RECT area = {0, 120, kSplashWidth, kSplashHeight};
    DrawTextW(context, L"BACKUP", -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void ReportGdiPlus(Gdiplus::Status status)
{
    if (status != Gdiplus::Ok)
        XLOG(LogLevelError, L"SplashPaint", L"GDIPlus Error: %i\n", static_cast<int>(status));
}

// Writes `text` into the text area with the given alignments.
Gdiplus::Status DrawSplashText(Gdiplus::Graphics& graphics, const wchar_t* text, Gdiplus::StringAlignment alignment,
                               Gdiplus::StringAlignment lineAlignment)
{
    const Gdiplus::FontFamily* family = ArialFamily();
    if (family == nullptr)
        return Gdiplus::FontFamilyNotFound;
    Gdiplus::Font font(family, 9.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    Gdiplus::SolidBrush brush(Gdiplus::Color(0xFFF0F0F0));
    Gdiplus::StringFormat format;
    format.SetAlignment(alignment);
    format.SetLineAlignment(lineAlignment);
    return graphics.DrawString(text, -1, &font, kTextArea, &format, &brush);
}

void DrawStatus(HDC context)
{
    if (!GdiPlusReady())
        return;
    Gdiplus::Graphics graphics(context);
    ReportGdiPlus(DrawSplashText(graphics, g_Splash.status, Gdiplus::StringAlignmentNear,
                                 Gdiplus::StringAlignmentNear));
}

LRESULT SplashMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        SplashPaint();
        return 0;
    case WM_ERASEBKGND:
        // Reports the erase as done, so the picture goes straight over the old content without a
        // flash of background.
        return 1;
    case WM_DESTROY:
        if (g_Splash.picture != nullptr)
            DeleteObject(g_Splash.picture);
        // The handle and the tried flag are cleared together: a later splash then loads its
        // picture anew instead of using a deleted bitmap.
        g_Splash.picture = nullptr;
        g_Splash.pictureTried = false;
        g_SplashBitmap.Empty();
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

LRESULT CALLBACK SplashProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"SplashProc"), window, message, wParam, lParam,
                           [&] { return SplashMessage(window, message, wParam, lParam); });
}

void SplashPaint()
{
    PaintScope paint(g_Splash.window);
    if (paint.Context() == nullptr)
        return;
    // Back to front: the picture would cover text drawn before it. The word uses plain GDI, so it
    // appears even when GDI+ is not ready.
    DrawPicture(paint.Context());
    DrawBackupWord(paint.Context());
    if (!GdiPlusReady())
        return;
    Gdiplus::Graphics graphics(paint.Context());
    ReportGdiPlus(DrawSplashText(graphics, g_Splash.notice.c_str(), Gdiplus::StringAlignmentCenter,
                                 Gdiplus::StringAlignmentFar));
    ReportGdiPlus(DrawSplashText(graphics, g_Splash.status, Gdiplus::StringAlignmentNear,
                                 Gdiplus::StringAlignmentNear));
}

void PaintSplashStatus(HWND splash)
{
    if (splash == nullptr || !IsWindow(splash))
        return;
    WindowContext screen(splash);
    if (screen.Get() == nullptr)
        return;
    {
        // Text is drawn without a background, so the old status must be covered first. The fill
        // ends above row 254, clear of the bar at 260. Black serves while the dark brush is not
        // made.
        SelectionScope brush(screen.Get(), g_DarkBrush != nullptr ? g_DarkBrush : GetStockObject(BLACK_BRUSH));
        Rectangle(screen.Get(), 2, 240, 496, 254);
    }
    DrawStatus(screen.Get());
}

void CreateSplash()
{
    const HINSTANCE instance = g_Instance != nullptr ? g_Instance : GetModuleHandleW(nullptr);
    g_Splash.window = nullptr;
    g_Splash.bar = nullptr;
    g_Splash.title = LoadText(IDS_ORVEL_TITLE);
    g_Splash.className = LoadText(IDS_ORVEL_SPLASH_CLASS);
    g_Splash.notice = LoadText(IDS_ORVEL_NOTICE);
    if (g_Splash.className.empty())
        g_Splash.className = L"ORVELSPLASH";
    RegisterSplashClass(instance);
    // Centres on the primary screen: at 1920 by 1080 the corner is (710, 390).
    const int x = (GetSystemMetrics(SM_CXSCREEN) - kSplashWidth) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - kSplashHeight) / 2;
    // The handle is known before the first paint: WM_PAINT comes only with ShowWindow below.
    g_Splash.window = CreateWindowExW(WS_EX_LAYERED, g_Splash.className.c_str(), g_Splash.title.c_str(),
                                      WS_POPUP | WS_CLIPCHILDREN, x, y, kSplashWidth, kSplashHeight, nullptr, nullptr,
                                      instance, nullptr);
    if (g_Splash.window == nullptr) {
        MessageBoxW(nullptr, L"window creation error", L"Error", MB_ICONERROR);
        return;
    }
    // A layered window stays invisible until its attributes are set; 255 is fully opaque.
    SetLayeredWindowAttributes(g_Splash.window, 0, 255, LWA_ALPHA);
    // The system owns the region once it is set, so it must not be deleted or used here
    // afterwards.
    SetWindowRgn(g_Splash.window, CreateRoundRectRgn(0, 0, kSplashWidth, kSplashHeight, 5, 5), TRUE);
    g_Splash.bar = CreateOrvelProgressBar(g_Splash.window, kSplashBarId, RECT{0, 260, kSplashWidth, 17}, 0xff000000,
                                          0xff000096);
    g_Splash.status = L"Loading...";
    ShowWindow(g_Splash.window, SW_SHOW);
    // Calls the window procedure directly, so the first paint happens here without a message loop.
    // The status is set before this so that it is the text painted.
    UpdateWindow(g_Splash.window);
    SetWindowPos(g_Splash.window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void DestroySplash()
{
    // DestroyWindow handles WM_DESTROY before it returns. The check lets this run after a failed
    // creation or a second time.
    if (g_Splash.window != nullptr && IsWindow(g_Splash.window))
        DestroyWindow(g_Splash.window);
    g_Splash.window = nullptr;
    g_Splash.bar = nullptr;
}
