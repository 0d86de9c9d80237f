#pragma once
#include <windows.h>

#include <cstdint>
#include <map>

#include "Controls/WindowGuard.h"

// The record of one page, options panel or dialog page: filled by its creator, read by its window
// procedure. Records live in static storage for the whole run and outlive their windows. Read and
// written on the user-interface thread only.
struct OrvelPanel {
    HWND window = nullptr;
    HWND parent = nullptr;
    // The main window's shared off-screen drawing context (a pointer to its handle: the main window
    // remakes the context at a new size).
    HDC* drawingContext = nullptr;
    // The main window's client rectangle at the last size change; all zero before the first.
    RECT currentRect = {};
    // The first non-empty current rectangle; all zero until then.
    RECT initialRect = {};
    // Set at WM_INITDIALOG and WM_SHOWWINDOW; size changes are ignored while it is clear.
    uint8_t initialised = 0;
    // Each child's offset from the page's top-left corner, remembered the first time a layout
    // routine places it.
    std::map<int32_t, POINT> controlOffsets;
    // The highlighted navigation button, -1 for none.
    int32_t selectedNavigationId = -1;

    // A creator's start: the parent, the shared context, not set up, no highlighted button.
    void Prepare(HWND parentWindow, HDC* context);
    // Takes the main window's client rectangle of a size change: true when an earlier rectangle was
    // stored and this one differs (the children are then laid out again). The first non-empty
    // rectangle also becomes the initial one.
    bool TakeMainRect(const RECT& mainClient);
    // The offset of child `id` from the page's top-left corner: the one remembered, or `measured`,
    // which is remembered from now on.
    POINT OffsetOf(int32_t id, POINT measured);
};

// True for a rectangle of four zeros.
bool IsEmptyRect(const RECT& rect);

// A page's WM_PAINT: its client area filled with the form background in the shared drawing
// context and copied to the window (straight onto the window while no context exists).
void PaintPageBackground(const OrvelPanel& panel, HWND window);

// The main window's client rectangle (all zero without a parent).
RECT MainClientRect(const OrvelPanel& panel);

// Runs a dialog procedure's body so that no exception leaves it: what it throws is logged at level
// 0 under the procedure's name and source, and the message answers 0.
template <typename Body>
INT_PTR GuardPanelProc(const WindowProcSite& site, HWND window, Body&& body)
{
    try {
        return body();
    } catch (...) {
        ReportWindowProcFailure(site, window, WM_NULL, 0, 0);
        return 0;
    }
}
