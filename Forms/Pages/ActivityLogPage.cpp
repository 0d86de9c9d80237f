/*
 * Builds a page with a tree, a split bar and a list side by side and keeps them fitted as the
 * parent window changes size. Creation clears the file-wide record, makes the window and then its
 * controls. After that messages drive it: showing rebuilds the tree, a position change compares
 * the parent's area with the last one measured, and painting composes the background in a shared
 * drawing context before copying it to the window. With one record for the file, only one such
 * page can exist at a time.
 */
#include "Forms/Pages/ActivityLogPage.h"

#include "Controls/List/OrvelList.h"
#include "Controls/OrvelSplit.h"
#include "Controls/Painters.h"
#include "Controls/Tree/OrvelTree.h"
#include "Controls/WindowGuard.h"
#include "Forms/Pages/OrvelPanel.h"
#include "Forms/Shell/ResourceIds.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellState.h"

namespace {

// The page's record and its controls. Made once; user-interface thread only.
OrvelPanel g_Panel;
struct ActivityLogControls {
    HWND tree = nullptr;
    HWND split = nullptr;
    HWND list = nullptr;
} g_Controls;

constexpr Argb kPanelDark = 0xFF141414;

// A COLORREF holds its bytes as blue, green, red from the top, while Argb wants alpha, red, green,
// blue. Red 10, green 20, blue 30 is 0x001E140A as a COLORREF and becomes 0xFF0A141E.
Argb SystemTextColour()
{
    const COLORREF colour = GetSysColor(COLOR_WINDOWTEXT);
    return 0xFF000000u | (static_cast<Argb>(GetRValue(colour)) << 16) | (static_cast<Argb>(GetGValue(colour)) << 8) |
           GetBValue(colour);
}

// All four sides at zero mark a rectangle that was not measured yet; a flat rectangle elsewhere
// doesn't count as empty.
bool IsEmpty(const RECT& r)
{
    return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
}

bool Same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Measures the parent's client area, not the page's own. The first call only stores it, as there
// is nothing to compare with; later calls refit the controls when the area differs. initialRect
// keeps the first measurement.
void OnLayout(HWND window)
{
    RECT area = {};
    GetClientRect(g_Panel.parent, &area);
    if (!IsEmpty(g_Panel.currentRect) && !Same(g_Panel.currentRect, area))
        EnumChildWindows(window, ActivityLogChildResize, reinterpret_cast<LPARAM>(window));
    if (IsEmpty(g_Panel.initialRect))
        g_Panel.initialRect = area;
    g_Panel.currentRect = area;
}

void OnPaint(HWND window)
{
    PAINTSTRUCT paint;
    const HDC target = BeginPaint(window, &paint);
    RECT client = {};
    GetClientRect(window, &client);
    // The pointer leads to the shared handle itself, so each paint uses the context current at
    // that moment. Without one nothing is drawn, but BeginPaint and EndPaint still validate the
    // window; otherwise WM_PAINT would keep coming.
    const HDC shared = g_Panel.drawingContext != nullptr ? *g_Panel.drawingContext : nullptr;
    if (shared != nullptr) {
        DrawFormBackground(shared, client);
        {
            // The inner block destroys the Graphics object before BitBlt, so that its drawing is
            // finished when the same context is read.
            Gdiplus::Graphics graphics(shared);
            PaintTitledPanel(graphics, RECT{40, 10, client.right - 20, client.bottom - 40}, L"Activity Log");
        }
        BitBlt(target, 0, 0, client.right, client.bottom, shared, 0, 0, SRCCOPY);
    }
    EndPaint(window, &paint);
}

void OnShow(bool shown)
{
    if (!shown)
        return;
    // The folder is read again each time: logs come and go while the program runs.
    if (g_Controls.tree != nullptr)
        BuildTreeRows(g_Controls.tree, true);
    g_Panel.initialised = 1;
}

LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
        // Keeps the window text (the program's title) and lets the creation go on.
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_CREATE:
        g_Panel.initialised = 1;
        return 0;
    case WM_SHOWWINDOW:
        OnShow(wParam != FALSE);
        return 0;
    // Since this message doesn't go on to DefWindowProcW, the window gets no WM_SIZE or WM_MOVE
    // from it; the layout has to happen here.
    case WM_WINDOWPOSCHANGED:
        if (g_Panel.initialised)
            OnLayout(window);
        return 0;
    case WM_PAINT:
        OnPaint(window);
        return 0;
    // Claims the background as erased: OnPaint covers the whole client area, and a separate erase
    // would flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_INITDIALOG:
        g_Panel.initialised = 1;
        return 1;
    case WM_COMMAND:
        return 1;
    // The default procedure stores the window text, so these must reach it for the title to be
    // readable.
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case WM_SETTEXT:
        return DefWindowProcW(window, message, wParam, lParam);
    default:
        // Other messages are not given default processing. One that needs it must get its own case
        // above.
        return 0;
    }
}

} // namespace

LRESULT CALLBACK ActivityLogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"ActivityLogProc"), window, message, wParam, lParam,
                           [&] { return HandleMessage(window, message, wParam, lParam); });
}

void RegisterActivityLogClass()
{
    const HINSTANCE instance = g_Instance != nullptr ? g_Instance : GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = ActivityLogProc;
    windowClass.cbWndExtra = 8;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ORVEL_PROGRAM));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = kActivityLogClass;
    // The result isn't checked: when the page is made again the class is already registered, and
    // that registration goes on serving.
    RegisterClassExW(&windowClass);
}

HWND CreateActivityLogWindow(HWND parent)
{
    RegisterActivityLogClass();
    // The record is cleared before CreateWindowExW, because WM_CREATE arrives inside that call and
    // sets `initialised`; clearing later would lose it and stop the layout.
    g_Panel = OrvelPanel{};
    g_Controls = ActivityLogControls{};
    g_Panel.parent = parent;
    g_Panel.drawingContext = &g_SharedDrawingContext;
    const HINSTANCE instance = g_Instance != nullptr ? g_Instance : GetModuleHandleW(nullptr);
    const HWND page = CreateWindowExW(0, kActivityLogClass, g_WindowTitle.c_str(), WS_CHILD | WS_CLIPCHILDREN, 0, 0,
                                      800, 600, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kActivityLogPageId)),
                                      instance, nullptr);
    // Stored before the test, so a failed creation leaves null in the page table.
    g_Pages.activityLog = page;
    if (page == nullptr)
        return nullptr;
    g_Panel.window = page;
    const HDC shared = g_SharedDrawingContext;
    // The last two numbers of these rectangles are width and height, not right and bottom. The
    // tree ends at 44 + 280 = 324, the split bar runs from 325 to 339, and the list starts at 340.
    g_Controls.tree = CreateOrvelTree(page, kActivityLogTreeId, RECT{44, 44, 280, 360}, SystemTextColour(), kPanelDark,
                                   TREE_SESSION_LOGS, shared);
    g_Controls.split = CreateOrvelSplit(page, kActivityLogSplitId, RECT{325, 44, 14, 360}, kPanelDark, kPanelDark,
                                     SPLIT_ACTIVITY_LOG, shared);
    g_Controls.list = CreateOrvelList(page, kActivityLogListId, RECT{340, 44, 278, 360}, L"Files", SystemTextColour(),
                                   kPanelDark, {}, shared, LIST_EVENT_DETAIL);
    // Forgets any size measured so far, so the move below counts as the first measurement and
    // doesn't refit the controls.
    g_Panel.currentRect = RECT{};
    g_Panel.initialRect = RECT{};
    MoveWindow(page, 0, 135, 700, 540, TRUE);
    return page;
}

BOOL CALLBACK ActivityLogChildResize(HWND child, LPARAM parameter)
{
    const HWND page = reinterpret_cast<HWND>(parameter);
    // Only the page's own controls: their inner windows follow them.
    if (GetParent(child) != page)
        return TRUE;
    RECT pageRect = {}, childRect = {};
    GetWindowRect(page, &pageRect);
    GetWindowRect(child, &childRect);
    // Only the list takes up spare width, ending 28 pixels before the page's right edge; the tree
    // and the split bar keep theirs. For a page 700 wide and a list at 340 that gives 700 - 340 -
    // 28 = 332.
    const int width = GetDlgCtrlID(child) == kActivityLogListId ? pageRect.right - childRect.left - 28
                                                                : childRect.right - childRect.left;
    // In a page 540 high a control at 44 becomes 540 - 44 - 25 = 471 high.
    const int height = pageRect.bottom - childRect.top - 25;
    // The page has no border or caption, so subtracting its window corner turns screen positions
    // into client ones. Left and top therefore don't change.
    MoveWindow(child, childRect.left - pageRect.left, childRect.top - pageRect.top, width, height, TRUE);
    return TRUE;
}

// Draws a rounded frame with a wider band on top for the title and leaves the middle untouched.
// The clip stays set on `graphics` afterwards, so further drawing with it is confined to the
// frame.
void PaintTitledPanel(Gdiplus::Graphics& graphics, const RECT& frame, const wchar_t* title)
{
    const int x1 = frame.left, y1 = frame.top, x2 = frame.right, y2 = frame.bottom;
    const HRGN outer = CreateRoundRectRgn(x1 - 2, y1 + 9, x2 - 5, y2 + 20, 7, 7);
    const HRGN inner = CreateRoundRectRgn(x1 + 3, y1 + 31, x2 - 10, y2 + 16, 7, 7);
    // Outer minus inner leaves the frame. For the frame 40, 10, 680, 500 the outer region spans
    // 38, 19 to 675, 520 and the inner 43, 41 to 670, 516: 5 pixels at the sides, 22 on top and 4
    // at the bottom.
    CombineRgn(outer, outer, inner, RGN_DIFF);
    // The GDI+ region is its own copy, so both handles can be deleted right away; left alone they
    // would leak with every paint.
    Gdiplus::Region ring(outer);
    DeleteObject(inner);
    DeleteObject(outer);
    graphics.SetClip(&ring);
    const Gdiplus::Rect bounds(x1 - 2, y1 + 8, (x2 - 5) - (x1 - 2), (y2 + 20) - (y1 + 8));
    // Opaque black goes first because the gradient starts partly transparent; without it the
    // earlier contents would show through.
    Gdiplus::SolidBrush black(Gdiplus::Color(0xFF000000));
    graphics.FillRectangle(&black, bounds);
    Gdiplus::LinearGradientBrush shade(Gdiplus::Point(0, y1 + 8), Gdiplus::Point(0, y2 + 20),
                                       Gdiplus::Color(0xC8323232), Gdiplus::Color(0xFF141414));
    shade.SetWrapMode(Gdiplus::WrapModeTile);
    graphics.FillRectangle(&shade, bounds);
    Gdiplus::FontFamily family(L"Arial");
    Gdiplus::Font font(&family, 11, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentNear);
    Gdiplus::SolidBrush text(Gdiplus::Color(0xC8F0F0F0));
    // The text box is 30 pixels high, but the clip shows only the 22 of the top band; a larger
    // font would be cut off below.
    const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(x1 - 2), static_cast<Gdiplus::REAL>(y1 + 9),
                                static_cast<Gdiplus::REAL>((x2 - 5) - (x1 - 2)), 30.0f);
    graphics.DrawString(title, -1, &font, layout, &format, &text);
}
