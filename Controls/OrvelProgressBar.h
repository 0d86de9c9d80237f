#pragma once
#include <windows.h>

#include <cstdint>

#include "Controls/Painters.h"

// The progress bar of the progress page, the choose dialog's progress box and the splash window.
// Jobs post it WM_BAR_SETMAX, WM_BAR_SETBASE, WM_BAR_SETPOS and WM_BAR_STEP; it paints through a
// back buffer of its own (not the shared drawing context), and only when the filled width changes.

constexpr wchar_t kOrvelProgressBarClass[] = L"OrvelProgressBar";
constexpr UINT_PTR IDT_PROGRESSBAR = 20001;

// One per bar window, made at WM_NCCREATE and freed at WM_NCDESTROY. Read and written on the bar's
// thread only; the shell writes maximum and position of the splash bar directly.
struct OrvelProgressBarState {
    Argb barColour = 0;
    Argb backColour = 0xFF141414;
    int32_t alignment = 0;
    int32_t lineAlignment = 0;
    uint8_t hover = 0;
    uint8_t selected = 0;
    int32_t controlId = 0;
    int32_t position = 0;
    // The filled width at the last paint, in pixels.
    int32_t lastWidth = 0;
    int32_t maximum = 0;
    int32_t base = 0;
    HGDIOBJ previousBitmap = nullptr;
    HBITMAP bitmap = nullptr;
    HDC backBuffer = nullptr;
    HFONT font = nullptr;
    HWND window = nullptr;
    // Not used by the bar (it has its own back buffer); every record of a control carries it.
    HDC drawingContext = nullptr;
};

void RegisterOrvelProgressBar();

// Creates a bar at `place` (a RECT holding x, y, width, height): maximum 10, base 0, caption
// centred at the bottom; null when no window could be made.
HWND CreateOrvelProgressBar(HWND parent, int id, const RECT& place, Argb backColour, Argb barColour);

// Paints the bar's face into its back buffer and copies it to `target`.
void PaintProgressBar(OrvelProgressBarState& bar, HDC target);

// The bar's record, on the bar's thread; null otherwise.
OrvelProgressBarState* ProgressBarRecord(HWND bar);

// The filled width the bar would draw for its client width and state: the integer part of
// width x position / (maximum - base), 0 at position 0. A bar whose range is empty (maximum not
// above the base) has no fraction to draw: any position above 0 fills it.
int32_t ProgressBarFilledWidth(int32_t clientWidth, int32_t position, int32_t maximum, int32_t base);

LRESULT CALLBACK OrvelProgressBarWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
