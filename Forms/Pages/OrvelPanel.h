#pragma once
#include <windows.h>

#include <cstdint>
#include <map>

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
};
