/*
 * Keeps a bar's range and position in its window record and draws them through a private back
 * buffer. Messages change the numbers; a new position or step repaints only if the filled width in
 * pixels differs, while a new maximum or base repaints at once. The buffer is made at WM_CREATE,
 * gets a new bitmap at each WM_SIZE and is released at WM_NCDESTROY. Both WM_PAINT and the direct
 * repaints end in PaintProgressBar, which draws the whole face and copies it out in one step.
 */
#include "Controls/OrvelProgressBar.h"

#include "Controls/ControlWindow.h"
#include "Controls/GdiScope.h"
#include "Controls/WindowGuard.h"
#include "Controls/ControlMessages.h"

#include <string>

namespace {

LRESULT CreateRecord(HWND window, LPARAM lParam)
{
    const auto& creation = *reinterpret_cast<const CREATESTRUCTW*>(lParam);
    std::unique_ptr<OrvelProgressBarState> bar = NewRecord<OrvelProgressBarState>(window);
    if (bar == nullptr)
        return FALSE;
    bar->barColour = GetSysColor(COLOR_WINDOWTEXT);
    SetTextFromCreation(window, creation);
    StoreRecord(window, std::move(bar));
    return TRUE;
}

// A bitmap of `width` x `height` compatible with the window, selected into the back buffer.
void SelectNewBitmap(OrvelProgressBarState& bar, int width, int height)
{
    WindowContext screen(bar.window);
    // The bitmap is made from the window's context because a new memory context holds a monochrome
    // one. A side of 0 is raised to 1, so an empty client area still gets a real colour bitmap.
    bar.bitmap = CreateCompatibleBitmap(screen.Get(), width > 0 ? width : 1, height > 0 ? height : 1);
    const HGDIOBJ previous = SelectObject(bar.backBuffer, bar.bitmap);
    // Only the context's own first bitmap is remembered; DropBitmap needs it to free ours.
    if (bar.previousBitmap == nullptr)
        bar.previousBitmap = previous;
}

void DropBitmap(OrvelProgressBarState& bar)
{
    // A bitmap cannot be deleted while it is selected into a context, so the original goes back in
    // first.
    if (bar.backBuffer != nullptr && bar.previousBitmap != nullptr)
        SelectObject(bar.backBuffer, bar.previousBitmap);
    if (bar.bitmap != nullptr)
        DeleteObject(bar.bitmap);
    bar.bitmap = nullptr;
}

void OnCreate(OrvelProgressBarState& bar)
{
    {
        WindowContext screen(bar.window);
        bar.backBuffer = CreateCompatibleDC(screen.Get());
    }
    const RECT client = ClientRectOf(bar.window);
    SelectNewBitmap(bar, client.right, client.bottom);
    SetTimer(bar.window, IDT_PROGRESSBAR, 100, nullptr);
}

void OnSize(OrvelProgressBarState& bar, LPARAM lParam)
{
    // Before WM_CREATE has made the back buffer there is nothing to resize; OnCreate takes the
    // size itself.
    if (bar.backBuffer == nullptr)
        return;
    DropBitmap(bar);
    SelectNewBitmap(bar, LOWORD(lParam), HIWORD(lParam));
}

void OnDestroy(HWND window)
{
    OrvelProgressBarState* bar = SlotRecord<OrvelProgressBarState>(window);
    // The bitmap goes first, while its context still exists, and the record last, since it holds
    // both handles. The caller must not use its record pointer afterwards.
    DropBitmap(*bar);
    if (bar->backBuffer != nullptr)
        DeleteDC(bar->backBuffer);
    FreeRecord<OrvelProgressBarState>(window);
}

void RepaintNow(OrvelProgressBarState& bar)
{
    // Draws at once instead of invalidating: WM_PAINT is handed out only when the queue holds
    // nothing more urgent, so a stream of step messages could delay it.
    WindowContext screen(bar.window);
    if (screen.Get() != nullptr)
        PaintProgressBar(bar, screen.Get());
}

// Paints only when the filled width moved by at least one pixel.
void CheckWidth(OrvelProgressBarState& bar)
{
    const RECT client = ClientRectOf(bar.window);
    // With a client width of 200, maximum 1000 and base 0, position 5 gives 1 pixel, 6 still gives
    // 1 and is not painted, and 10 gives 2 and is.
    const int32_t width = ProgressBarFilledWidth(client.right - client.left, bar.position, bar.maximum, bar.base);
    if (width != bar.lastWidth)
        RepaintNow(bar);
    bar.lastWidth = width;
}

LRESULT BarMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        return CreateRecord(window, lParam);
    OrvelProgressBarState* bar = SlotRecord<OrvelProgressBarState>(window);
    if (bar == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        OnDestroy(window);
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_CREATE:
        OnCreate(*bar);
        return 0;
    case WM_SIZE:
        OnSize(*bar, lParam);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PaintScope paint(window);
        PaintProgressBar(*bar, paint.Context());
        return 0;
    }
    case WM_TIMER:
        if (wParam == IDT_PROGRESSBAR)
            return 0;
        break;
    case WM_BAR_SETMAX:
        bar->maximum = static_cast<int32_t>(wParam);
        // Starts a new run: position and last width go back to 0 together, matching the width
        // computed for position 0.
        bar->position = 0;
        bar->lastWidth = 0;
        RepaintNow(*bar);
        return 0;
    case WM_BAR_SETBASE:
        bar->base = static_cast<int32_t>(wParam);
        RepaintNow(*bar);
        return 0;
    case WM_BAR_SETPOS:
        // Once the position has reached the maximum, further positions and steps are ignored until
        // WM_BAR_SETMAX starts again. With maximum 10 and position 10, setting 3 changes nothing.
        // The new value itself is not limited to the maximum.
        if (bar->position < bar->maximum) {
            bar->position = static_cast<int32_t>(wParam);
            CheckWidth(*bar);
        }
        return 0;
    case WM_BAR_STEP:
        if (bar->position < bar->maximum) {
            ++bar->position;
            CheckWidth(*bar);
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int32_t ProgressBarFilledWidth(int32_t clientWidth, int32_t position, int32_t maximum, int32_t base)
{
    // Tested before the range, so a bar with an empty range is drawn empty at position 0 and full
    // at any other.
    if (position == 0)
        return 0;
    // Subtracted in 64 bits, since a large maximum and a negative base could overflow 32.
    const int64_t range = static_cast<int64_t>(maximum) - base;
    if (range <= 0)
        return clientWidth;
    // A width of 200 at position 1 with maximum 3 and base 0 gives 66.67, which the final cast
    // cuts to 66.
    const float width = static_cast<float>(clientWidth) * static_cast<float>(position) / static_cast<float>(range);
    // Positions far beyond the maximum stay representable.
    if (width >= 2147483520.0f)
        return INT32_MAX;
    if (width <= -2147483520.0f)
        return INT32_MIN;
    return static_cast<int32_t>(width);
}

void PaintProgressBar(OrvelProgressBarState& bar, HDC target)
{
    if (bar.backBuffer == nullptr)
        return;
    const RECT client = ClientRectOf(bar.window);
    DrawFormBackground(bar.backBuffer, client);
    // Read afresh at each paint, so the record keeps no copy of the caption.
    const std::wstring caption = WindowTextOf(bar.window, 400);
    DrawProgressFace(bar.backBuffer, client, bar.selected ? 0xFF323232 : bar.backColour, bar.barColour,
                     caption.c_str(), bar.hover != 0, CaptionPlace{bar.alignment, bar.lineAlignment},
                     ProgressFill{bar.base, bar.maximum, bar.position});
    BitBlt(target, client.left, client.top, client.right - client.left, client.bottom - client.top, bar.backBuffer,
           client.left, client.top, SRCCOPY);
}

LRESULT CALLBACK OrvelProgressBarWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"OrvelProgressBarWndProc"), window, message, wParam, lParam,
                           [&] { return BarMessage(window, message, wParam, lParam); });
}

void RegisterOrvelProgressBar()
{
    RegisterControlClass(kOrvelProgressBarClass, OrvelProgressBarWndProc);
}

HWND CreateOrvelProgressBar(HWND parent, int id, const RECT& place, Argb backColour, Argb barColour)
{
    const HWND window = CreateControlWindow(kOrvelProgressBarClass, L"", 0, place, parent, id);
    OrvelProgressBarState* bar = ProgressBarRecord(window);
    if (bar == nullptr)
        return window;
    bar->backColour = backColour;
    bar->controlId = id;
    bar->barColour = barColour;
    bar->selected = 0;
    bar->position = 0;
    bar->lastWidth = 0;
    bar->alignment = 1;
    bar->lineAlignment = 2;
    // A fresh record has maximum 0, at which positions and steps are ignored; with 10, ten steps
    // fill the bar.
    bar->maximum = 10;
    bar->base = 0;
    return window;
}

OrvelProgressBarState* ProgressBarRecord(HWND bar)
{
    return RecordOf<OrvelProgressBarState>(bar, kOrvelProgressBarClass);
}
