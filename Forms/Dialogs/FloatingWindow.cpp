#include "Forms/Dialogs/FloatingWindow.h"

#include "Class/XLog.h"
#include "Controls/ControlWindow.h"
#include "Controls/GdiPlusSession.h"
#include "Controls/GdiScope.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelOrb.h"
#include "Forms/Shell/FramePair.h"
#include "Forms/Shell/FrameRegion.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ResourceIds.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "Base/DialogPort.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

constexpr int kBandHeight = 55;
constexpr int kLargestWidth = 3500;
constexpr int kLargestHeight = 3200;

std::atomic<int> g_ModalCount{0};

// The windows of the modal floating windows open now, in the order they were opened, with the
// record that counted them; read by the main frame's thread to keep them in front of the page.
struct ModalWindows {
    const FloatingWindow* record;
    HWND frame;
    HWND pane;
};
std::mutex g_ModalWindowsLock;
std::vector<ModalWindows> g_ModalWindows;

// The floating windows of the calling thread, for a WM_QUIT met outside their modal wait.
thread_local std::vector<FloatingWindow*> t_OpenWindows;

using StateSlot = std::shared_ptr<FloatingWindow>;

LRESULT TakeState(HWND window, LPARAM lParam, bool isFrame)
{
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    const auto* given = creation != nullptr ? static_cast<const StateSlot*>(creation->lpCreateParams) : nullptr;
    if (given == nullptr || *given == nullptr)
        return FALSE;
    auto* slot = new (std::nothrow) StateSlot(*given);
    if (slot == nullptr)
        return FALSE;
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(slot));
    FloatingWindow& state = **slot;
    if (isFrame) {
        state.frame = window;
        state.thread = GetCurrentThreadId();
        state.framePicture.Make(window);
        t_OpenWindows.push_back(&state);
    } else {
        state.pane = window;
        state.panePicture.Make(window);
        state.panePicture.Size(window, creation->cx, creation->cy);
    }
    return DefWindowProcW(window, WM_NCCREATE, 0, lParam);
}

// The main windows come back when no modal window is open any more. The main windows belong to the
// user-interface thread: another thread only tells them, it never waits on them.
// `takeActivation`: the main window becomes the active one again once it is enabled.
void ModalCountChanged(bool takeActivation = false)
{
    const HWND frame = g_FrameWindow.load();
    if (frame == nullptr)
        return;
    if (OnWindowThread(frame))
        ApplyModalCount(takeActivation);
    else
        PostMessageW(frame, WM_FLOATING_MODAL, takeActivation ? 1 : 0, 0);
}

void Uncount(FloatingWindow& state)
{
    if (state.counted.exchange(false)) {
        {
            const std::lock_guard<std::mutex> lock(g_ModalWindowsLock);
            g_ModalWindows.erase(std::remove_if(g_ModalWindows.begin(), g_ModalWindows.end(),
                                                [&](const ModalWindows& open) { return open.record == &state; }),
                                 g_ModalWindows.end());
        }
        --g_ModalCount;
        ModalCountChanged();
    }
}

bool InFront(const FloatingWindow& state)
{
    const HWND front = GetForegroundWindow();
    return front != nullptr && (front == state.frame || front == state.pane);
}

// The first completion records its result; later ones (a close orb after CANCEL, the frame's
// destruction after a close) change nothing.
bool MarkCompleted(FloatingWindow& state, int32_t result)
{
    if (state.completed.exchange(true))
        return false;
    state.result = result;
    return true;
}

void Signal(FloatingWindow& state)
{
    Uncount(state);
    if (state.completion)
        SetEvent(state.completion.Get());
}

// The main window, when it belongs to the calling thread and shows: another thread's main window
// repaints itself.
HWND OwnShownMainWindow()
{
    const HWND main = g_MainWindow.load();
    if (main == nullptr || !IsWindowVisible(main) || GetWindowThreadProcessId(main, nullptr) != GetCurrentThreadId())
        return nullptr;
    return main;
}

// Paint messages alone are taken, nothing a person sent. A look that finds nothing sends out what
// Wine holds for the display (shapes, the windows' new pictures) and takes the display's events (the
// exposure of what an answered window covered). A window that never takes its paint message would
// keep the loop going: the looks are counted.
void HandPicturesToDisplay()
{
    MSG message = {};
    for (int look = 0; look < 16 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT); ++look)
        DispatchMessageW(&message);
}

// The display answers emptied shapes with the exposure of what they uncovered, which Wine shows
// again from the windows' pictures as its thread takes the display's events: a look at once sends the
// shapes out, and a few short waits take the answer, a few milliseconds later.
void TakeExposures()
{
    for (int look = 0; look < 4; ++look) {
        MsgWaitForMultipleObjectsEx(0, nullptr, look == 0 ? 0 : 15, QS_PAINT, 0);
        HandPicturesToDisplay();
    }
}

// The part of the main window (its controls too) and of the frame, which shows through the main
// window's see-through colour, that lay under `covered` (screen), painted again.
void PaintUnder(HWND main, const RECT& covered)
{
    const HWND frame = g_FrameWindow.load();
    for (const HWND window : {main, frame}) {
        if (window == nullptr)
            continue;
        RECT part = covered;
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&part), 2);
        RedrawWindow(window, &part, nullptr,
                     RDW_INVALIDATE | RDW_UPDATENOW | (window == main ? RDW_ALLCHILDREN : 0));
    }
}

// Hiding a window that Wine handed to the window manager waits for the manager to have shown it
// first, and with none (a bare X server) each of the frame and the pane waits two seconds: the
// dialog stayed on the screen with its button lit, as if the click had been lost. Emptied shapes
// take the windows out of sight at once (no hiding), and what they covered of the main windows is
// shown again before they are destroyed. The shapes go to the display first and its exposures are
// taken: painting the whole main window before that (a tenth to a third of a second on a loaded
// machine) kept the answered window on the screen all that time. Then that part is painted again and
// handed to the display, so that it shows the page also when the display answered late and the
// thread goes on to long work. Only client areas: painting the translucent frame's border
// anew gave the frame back its whole rectangle as its shape under Wine, and the frame, lying over
// the main window, then took every click meant for the main window's controls.
void PutOutOfSight(const FloatingWindow& state)
{
    RECT covered = {};
    bool shaped = false;
    for (const HWND window : {state.pane, state.frame}) {
        if (window == nullptr || !IsWindowVisible(window))
            continue;
        RECT place = {};
        if (GetWindowRect(window, &place))
            UnionRect(&covered, &covered, &place);
        GdiObject<HRGN> nothing(CreateRectRgn(0, 0, 0, 0));
        if (nothing.Get() != nullptr && SetWindowRgn(window, nothing.Get(), FALSE)) {
            nothing.Release();
            shaped = true;
        }
    }
    // The main window lies under every floating window.
    const HWND main = OwnShownMainWindow();
    if (!shaped || main == nullptr)
        return;
    TakeExposures();
    PaintUnder(main, covered);
    HandPicturesToDisplay();
}

Gdiplus::Color Colour(uint32_t argb)
{
    return Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb));
}

void DrawSizeGrip(HDC context, int right, int bottom)
{
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 2; ++j) {
            if (i + j < 2)
                continue;
            const int x = right - 26 + 4 * i;
            const int y = bottom - 46 + 4 * j;
            SetPixel(context, x, y, RGB(160, 160, 160));
            SetPixel(context, x + 1, y, RGB(60, 60, 60));
            SetPixel(context, x, y + 1, RGB(40, 40, 40));
            SetPixel(context, x + 1, y + 1, RGB(20, 20, 20));
        }
}

void DrawFrame(HDC context, const RECT& client, bool grip)
{
    GdiObject<HBRUSH> dark(CreateSolidBrush(RGB(10, 10, 10)));
    FillRect(context, &client, dark.Get());
    const int bandTop = client.bottom - kBandHeight;
    if (GdiPlusReady()) {
        Gdiplus::Graphics graphics(context);
        // End points one pixel beyond the filled area: a gradient brush starts its pattern again at them.
        Gdiplus::LinearGradientBrush band(Gdiplus::Point(0, bandTop - 1), Gdiplus::Point(0, client.bottom + 1),
                                          Colour(0xFF323232), Colour(0xC8646464));
        graphics.FillRectangle(&band, 0, bandTop, client.right, kBandHeight);
        Gdiplus::Pen line(Colour(0xC8646464), 1.0f);
        graphics.DrawLine(&line, 0, bandTop, client.right, bandTop);
    }
    if (grip)
        DrawSizeGrip(context, client.right, client.bottom);
}

void PaintFrame(FloatingWindow& state, HWND frame)
{
    if (!GetUpdateRect(frame, nullptr, FALSE))
        return;
    PaintScope paint(frame);
    const RECT client = ClientRectOf(frame);
    FloatingPicture& picture = state.framePicture;
    if (picture.bitmap == nullptr)
        picture.Size(frame, client.right + 35, client.bottom + 20);
    if (picture.bitmap == nullptr) {
        DrawFrame(paint.Context(), client, state.resizable);
        return;
    }
    DrawFrame(picture.context, client, state.resizable);
    const RECT& area = paint.Area();
    BitBlt(paint.Context(), area.left, area.top, area.right - area.left, area.bottom - area.top, picture.context,
           area.left, area.top, SRCCOPY);
}

void PaintPane(FloatingWindow& state, HWND pane)
{
    if (!GetUpdateRect(pane, nullptr, FALSE))
        return;
    PaintScope paint(pane);
    const RECT client = ClientRectOf(pane);
    const HDC picture = state.panePicture.bitmap != nullptr ? state.panePicture.context : nullptr;
    if (picture == nullptr) {
        DrawFormBackground(paint.Context(), client);
        return;
    }
    DrawFormBackground(picture, client);
    BitBlt(paint.Context(), 0, 0, client.right, client.bottom, picture, 0, 0, SRCCOPY);
}

void SizeFrame(FloatingWindow& state, HWND frame, int width, int height)
{
    if (width == 0 || height == 0)
        return;
    state.framePicture.Size(frame, width + 35, height + 20);
    ApplyFrameRegion(frame, width, height, FrameTop::Closed);
    FollowFloatingFrame(state);
    RECT place = {};
    GetWindowRect(frame, &place);
    const SIZE size = {place.right - place.left, place.bottom - place.top};
    if (size.cx != state.laidOut.cx || size.cy != state.laidOut.cy) {
        state.laidOut = size;
        state.Layout(size.cx, size.cy);
    }
    InvalidateRect(frame, nullptr, FALSE);
}

// The text goes to the main frame's status line; without one it is freed here.
void PassStatusText(WPARAM text)
{
    const HWND main = g_FrameWindow.load();
    if (main != nullptr && PostMessageW(main, WM_STATUS_TEXT, text, 0))
        return;
    delete[] reinterpret_cast<wchar_t*>(text);
}

} // namespace

FloatingWindow::~FloatingWindow()
{
    // The windows are gone before the last reference goes; the pictures went with them.
    panePicture.Free();
    framePicture.Free();
}

bool FloatingPicture::Make(HWND window)
{
    Free();
    WindowContext screen(window);
    context = CreateCompatibleDC(screen.Get());
    if (context != nullptr)
        first = GetCurrentObject(context, OBJ_BITMAP);
    return context != nullptr;
}

void FloatingPicture::Size(HWND window, int width, int height)
{
    if (context == nullptr || width <= 0 || height <= 0)
        return;
    WindowContext screen(window);
    const HBITMAP fresh = CreateCompatibleBitmap(screen.Get(), width, height);
    if (fresh == nullptr)
        return;
    SelectObject(context, fresh);
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    bitmap = fresh;
}

void FloatingPicture::Free()
{
    if (context == nullptr)
        return;
    if (first != nullptr)
        SelectObject(context, first);
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    DeleteDC(context);
    context = nullptr;
    bitmap = nullptr;
    first = nullptr;
}

void RegisterFloatingClasses(const wchar_t* frameClass, WNDPROC frameProc, const wchar_t* paneClass,
                             WNDPROC paneProc)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    for (const auto& [name, procedure] : {std::pair{frameClass, frameProc}, std::pair{paneClass, paneProc}}) {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = procedure;
        windowClass.cbWndExtra = sizeof(void*);
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ORVEL_PROGRAM));
        windowClass.hIconSm = windowClass.hIcon;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = name;
        RegisterClassExW(&windowClass);
    }
}

POINT CentreIn(const RECT& outer, int width, int height)
{
    return POINT{outer.left + (outer.right - width - outer.left) / 2, outer.top + (outer.bottom - height - outer.top) / 2};
}

POINT FloatingCentre(int width, int height)
{
    const HWND frame = g_FrameWindow.load();
    RECT outer = {};
    if (frame != nullptr && IsWindowVisible(frame) && !IsIconic(frame) && GetWindowRect(frame, &outer))
        return CentreIn(outer, width, height);
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &outer, 0))
        outer = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return CentreIn(outer, width, height);
}

bool CreateFloatingWindows(const std::shared_ptr<FloatingWindow>& state, const FloatingLayout& layout)
{
    FloatingWindow& record = *state;
    record.completion = ScopedHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    record.laidOut = SIZE{layout.place.right, layout.place.bottom};
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const RECT& place = layout.place;
    const HWND frame = CreateWindowExW(WS_EX_LAYERED | (layout.topmost ? WS_EX_TOPMOST : 0), layout.frameClass,
                                       g_WindowTitle.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, place.left,
                                       place.top, place.right, place.bottom, nullptr, nullptr, instance,
                                       const_cast<StateSlot*>(&state));
    const HWND pane = frame == nullptr ? nullptr
                                       : CreateWindowExW(WS_EX_LAYERED, layout.paneClass, g_WindowTitle.c_str(),
                                                         WS_POPUP | WS_CLIPCHILDREN, place.left, place.top,
                                                         place.right, place.bottom, frame, nullptr, instance,
                                                         const_cast<StateSlot*>(&state));
    if (pane == nullptr) {
        if (frame != nullptr)
            DestroyWindow(frame);
        MarkCompleted(record, FLOATING_CANCEL);
        Signal(record);
        return false;
    }
    // Their layered look (the pane's see-through colour, the frame's opacity) comes only as they are
    // shown, painted whole (ShowFramePairWhole): until then the display has nothing of them.
    ShapeFrameBeforeShown(frame);
    const HDC picture = record.panePicture.context;
    record.closeOrb = CreateOrvelOrb(pane, IDC_FLOATING_EXIT, RECT{layout.closeX, 32, 20, 20}, L"X", layout.closeColour,
                                     layout.closeHover, layout.closeHelp, picture);
    record.menuOrb = CreateOrvelOrb(pane, IDC_FLOATING_MENU, RECT{13, 32, 20, 20}, L"O", 0xFF14E114, 0xFF14E114,
                                    layout.menuHelp, picture);
    record.caption = CreateOrvelLabel(pane, IDC_FLOATING_MENU, RECT{40, 33, 100, 20}, layout.captionText, 0, 0xFFF0F0F0,
                                      1, 0, 12, picture, LABEL_PLAIN);
    return true;
}

// Shown whole, without their activation: the pane takes it as the window comes forward, once the
// display has the pair.
void ShowFloatingWindows(const FloatingWindow& state)
{
    if (state.frame == nullptr || state.pane == nullptr)
        return;
    FollowFloatingFrame(state);
    ShowFramePairWhole(state.frame, state.pane, kFrameOpacity, kMainColourKey);
    BringFloatingForward(state);
    FollowFloatingFrame(state);
}

namespace {

bool LastModalOpened(const FloatingWindow& state)
{
    const std::lock_guard<std::mutex> lock(g_ModalWindowsLock);
    return !g_ModalWindows.empty() && g_ModalWindows.back().record == &state;
}

// The frame and then the pane raised, and the pane activated. Nothing for a window not (or no
// longer) shown, or whose pane is disabled.
void ComeForward(const FloatingWindow& state)
{
    const HWND pane = state.pane;
    if (state.frame == nullptr || pane == nullptr || !IsWindowVisible(pane) || !IsWindowEnabled(pane))
        return;
    state.ComingForward();
    RaiseFramePair(state.frame, pane);
}

void HandOnFromFrame(HWND frame)
{
    if (const FloatingWindow* state = FloatingRecord(frame))
        BringFloatingForward(*state);
}

} // namespace

void BringFloatingForward(const FloatingWindow& state)
{
    ComeForward(state);
    if (OpenModalWindows() != 0 && !LastModalOpened(state))
        BringModalWindowsForward();
}

bool OpenModalFloating(const std::shared_ptr<FloatingWindow>& state, FloatingLayout layout, const wchar_t* opener)
{
    const POINT at = FloatingCentre(state->width, state->height);
    layout.place = RECT{at.x, at.y, state->width, state->height};
    layout.topmost = true;
    layout.closeX = state->width - 40;
    if (!CreateFloatingWindows(state, layout)) {
        XLOG(LogLevelError, opener, L"Failed creating main window\n");
        return false;
    }
    CountModal(*state);
    return true;
}

void PresentFloating(FloatingWindow& state)
{
    if (state.shown || state.completed)
        return;
    state.shown = true;
    ShowFloatingWindows(state);
}

void ShowMainWindowChanges()
{
    const HWND main = OwnShownMainWindow();
    if (main == nullptr)
        return;
    RedrawWindow(main, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    if (const HWND frame = g_FrameWindow.load())
        RedrawWindow(frame, nullptr, nullptr, RDW_UPDATENOW);
    HandPicturesToDisplay();
}

void FollowFloatingFrame(const FloatingWindow& state)
{
    if (state.pane == nullptr || state.frame == nullptr)
        return;
    RECT place = {};
    GetWindowRect(state.frame, &place);
    MoveWindow(state.pane, place.left, place.top, place.right - place.left - 17, place.bottom - place.top - 10, TRUE);
}

FloatingWindow* FloatingRecord(HWND window)
{
    if (window == nullptr)
        return nullptr;
    // Only the open windows of the calling thread are looked at: no other slot is read.
    for (FloatingWindow* state : t_OpenWindows)
        if (state->frame == window || state->pane == window)
            return state;
    return nullptr;
}

void OpenFloatingMenu(const FloatingWindow& state)
{
    if (state.frame == nullptr)
        return;
    if (GetForegroundWindow() != state.pane)
        BringFloatingForward(state);
    // Posted: the menu runs its own loop, which must not run inside the orb's click.
    PostMessageW(state.frame, WM_SYSCOMMAND, SC_KEYMENU, L' ');
}

// Destroying the window in front activates the next enabled top-level window. While this modal
// window still counted, the main windows were disabled, so that was another program's window (the
// desktop's tray under Wine): the program went behind it and the keys typed next went there. The
// main windows are enabled first, and the main window takes the activation back.
void CompleteFloating(FloatingWindow& state, int32_t result)
{
    if (!MarkCompleted(state, result))
        return;
    const bool inFront = InFront(state);
    Uncount(state);
    if (inFront)
        ModalCountChanged(true);
    if (state.pane != nullptr)
        DestroyWindow(state.pane);
    if (state.frame != nullptr)
        DestroyWindow(state.frame);
    Signal(state);
}

void AnswerFloating(FloatingWindow& state, int32_t result)
{
    if (!state.completed)
        PutOutOfSight(state);
    CompleteFloating(state, result);
}

void CountModal(FloatingWindow& state)
{
    state.modal = true;
    if (state.completed || state.counted.exchange(true))
        return;
    {
        const std::lock_guard<std::mutex> lock(g_ModalWindowsLock);
        g_ModalWindows.push_back(ModalWindows{&state, state.frame, state.pane});
    }
    ++g_ModalCount;
    ModalCountChanged();
}

void BringModalWindowsForward()
{
    std::vector<ModalWindows> open;
    {
        const std::lock_guard<std::mutex> lock(g_ModalWindowsLock);
        open = g_ModalWindows;
    }
    for (const ModalWindows& windows : open) {
        if (windows.frame == nullptr || !IsWindowVisible(windows.frame))
            continue;
        if (OnWindowThread(windows.frame))
            ComeForward(*windows.record);
        else
            PostMessageW(windows.frame, WM_FLOATING_FORWARD, 0, 0);
    }
}

int OpenModalWindows()
{
    return g_ModalCount.load();
}

void ApplyModalCount(bool takeActivation)
{
    const BOOL enable = g_ModalCount.load() == 0 ? TRUE : FALSE;
    const HWND main = g_MainWindow.load();
    if (main != nullptr)
        EnableWindow(main, enable);
    if (const HWND frame = g_FrameWindow.load())
        EnableWindow(frame, enable);
    // Another modal window still open keeps the activation Windows gave it.
    if (takeActivation && enable && main != nullptr && IsWindowVisible(main)) {
        SetActiveWindow(main);
        SetForegroundWindow(main);
    }
}

int32_t WaitForFloating(FloatingWindow& state)
{
    PresentFloating(state);
    const HANDLE completion = state.completion.Get();
    while (!state.completed) {
        MSG message = {};
        while (!state.completed && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                CompleteFloating(state, FLOATING_CANCEL);
                PostQuitMessage(static_cast<int>(message.wParam));
                return state.result;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (state.completed || completion == nullptr)
            break;
        MsgWaitForMultipleObjectsEx(1, &completion, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return state.result;
}

void DispatchPendingMessages()
{
    MSG message = {};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // The program ends: the thread's floating windows end as cancelled, and the loop that
            // owns the thread still gets the quit.
            const std::vector<FloatingWindow*> open = t_OpenWindows;
            for (FloatingWindow* window : open) {
                window->cancelRequested = 1;
                CompleteFloating(*window, FLOATING_CANCEL);
            }
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

LRESULT FloatingHitTest(const RECT& frame, POINT screen, bool resizable)
{
    if (resizable && screen.x > frame.right - 40 && screen.y > frame.bottom - 60)
        return HTBOTTOMRIGHT;
    return HTCAPTION;
}

void FloatingSizeLimits(MINMAXINFO& limits, int width, int height, bool recorded)
{
    limits.ptMaxSize = POINT{kLargestWidth, kLargestHeight};
    limits.ptMaxTrackSize = POINT{kLargestWidth, kLargestHeight};
    if (!recorded)
        return;
    limits.ptMinTrackSize = POINT{width, height};
    limits.ptMaxSize = POINT{width, height};
}

namespace {

void FloatingWindowGone(HWND window)
{
    std::unique_ptr<StateSlot> slot(reinterpret_cast<StateSlot*>(SetWindowLongPtrW(window, 0, 0)));
    if (slot == nullptr || *slot == nullptr)
        return;
    FloatingWindow& state = **slot;
    if (state.pane == window) {
        state.panePicture.Free();
        state.pane = nullptr;
        state.closeOrb = nullptr;
        state.menuOrb = nullptr;
        state.caption = nullptr;
        return;
    }
    if (state.frame != window)
        return;
    state.framePicture.Free();
    state.frame = nullptr;
    t_OpenWindows.erase(std::remove(t_OpenWindows.begin(), t_OpenWindows.end(), &state), t_OpenWindows.end());
    // Gone without a close (Alt+F4, the system menu's Close, the thread's end): the opener still
    // learns that the window is over.
    if (MarkCompleted(state, FLOATING_CANCEL))
        state.cancelRequested = 1;
    Signal(state);
}

bool FrameMessage(FloatingWindow& state, HWND frame, UINT message, WPARAM wParam, LPARAM lParam,
                          LRESULT& answer)
{
    if (FramePairMessage(frame, state.pane, HandOnFromFrame, message, wParam, lParam, answer))
        return true;
    answer = 0;
    switch (message) {
    case WM_FLOATING_FORWARD:
        ComeForward(state);
        return true;
    case WM_SIZE:
        SizeFrame(state, frame, LOWORD(lParam), HIWORD(lParam));
        return true;
    case WM_PAINT:
        PaintFrame(state, frame);
        return true;
    case WM_ERASEBKGND:
        answer = 1;
        return true;
    case WM_NCHITTEST: {
        answer = DefWindowProcW(frame, message, wParam, lParam);
        if (answer == HTCLIENT) {
            RECT place = {};
            GetWindowRect(frame, &place);
            answer = FloatingHitTest(place, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))},
                                     state.resizable);
        }
        return true;
    }
    case WM_GETMINMAXINFO:
        FloatingSizeLimits(*reinterpret_cast<MINMAXINFO*>(lParam), state.width, state.height,
                           state.width > 0 && state.height > 0);
        if (!state.resizable && state.width > 0 && state.height > 0)
            reinterpret_cast<MINMAXINFO*>(lParam)->ptMaxTrackSize = POINT{state.width, state.height};
        return true;
    case WM_MOVING:
        if (lParam != 0)
            state.Moving(*reinterpret_cast<RECT*>(lParam));
        FollowFloatingFrame(state);
        answer = TRUE;
        return true;
    case WM_MOVE:
        FollowFloatingFrame(state);
        answer = TRUE;
        return true;
    case WM_RBUTTONDOWN:
        SendMessageW(frame, WM_SYSCOMMAND, SC_KEYMENU, L' ');
        return true;
    case WM_STATUS_TEXT:
        PassStatusText(wParam);
        return true;
    }
    return false;
}

bool PaneMessage(FloatingWindow& state, HWND pane, UINT message, WPARAM wParam, LPARAM lParam,
                         LRESULT& answer)
{
    (void)wParam;
    answer = 0;
    switch (message) {
    case WM_SIZE: {
        const int width = LOWORD(lParam);
        const int height = HIWORD(lParam);
        if (width == 0 || height == 0)
            return true;
        state.panePicture.Size(pane, width, height);
        if (state.closeOrb != nullptr)
            MoveWindow(state.closeOrb, width - 30, 32, 20, 20, TRUE);
        InvalidateRect(pane, nullptr, FALSE);
        return true;
    }
    case WM_PAINT:
        PaintPane(state, pane);
        return true;
    case WM_ERASEBKGND:
        answer = 1;
        return true;
    case WM_GETMINMAXINFO:
        FloatingSizeLimits(*reinterpret_cast<MINMAXINFO*>(lParam), state.width, state.height,
                           state.width > 0 && state.height > 0);
        return true;
    }
    return false;
}

// A text posted to a window (a status line, a progress line, a help text) is the receiver's to free,
// also when it arrives after the window's record went.
bool CarriesPostedText(UINT message)
{
    return message == WM_STATUS_TEXT || message == WM_PROGRESS_LINE || message == WM_HELP_TEXT;
}

FloatingWindow* FirstHandling(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool isFrame,
                              LRESULT& answer)
{
    answer = 0;
    if (message == WM_NCCREATE) {
        answer = TakeState(window, lParam, isFrame);
        return nullptr;
    }
    if (message == WM_NCDESTROY) {
        FloatingWindowGone(window);
        answer = DefWindowProcW(window, message, wParam, lParam);
        return nullptr;
    }
    FloatingWindow* state = FloatingRecord(window);
    if (state == nullptr) {
        if (CarriesPostedText(message))
            delete[] reinterpret_cast<wchar_t*>(wParam);
        else
            answer = DefWindowProcW(window, message, wParam, lParam);
        return nullptr;
    }
    const bool handled = isFrame ? FrameMessage(*state, window, message, wParam, lParam, answer)
                                 : PaneMessage(*state, window, message, wParam, lParam, answer);
    return handled ? nullptr : state;
}

} // namespace

FloatingWindow* FloatingFrameFirst(HWND frame, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer)
{
    return FirstHandling(frame, message, wParam, lParam, true, answer);
}

FloatingWindow* FloatingPaneFirst(HWND pane, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer)
{
    return FirstHandling(pane, message, wParam, lParam, false, answer);
}
