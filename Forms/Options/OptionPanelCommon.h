#pragma once
#include <windows.h>

#include "Controls/WindowGuard.h"
#include "Forms/Pages/OrvelPanel.h"

// What every options panel shares: creation from its template under the options frame, the option
// labels' and buttons' looks, and the messages every panel answers the same way (initialisation,
// painting the background from the shared drawing context, size changes, showing). User-interface
// thread only.

// Creates the panel from dialog template `templateId` as a child of `frame` with `procedure`, after
// resetting `record` (no navigation selected, not initialised, rectangles zero); the record's
// window is the new panel (null when the template could not be made, logged).
HWND CreateOptionPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context, int templateId,
                       DLGPROC procedure);
// Sets check box `id` of `panel` from an option byte.
void SetPanelCheck(HWND panel, int id, uint8_t value);
// 1 when check box `id` of `panel` is checked, else 0.
uint8_t PanelCheck(HWND panel, int id);
// An option label: left-aligned, vertically centred, font size 12.
void StyleOptionLabel(HWND panel, int id);
// A panel button: caption centred on both axes, repainted.
void StylePanelButton(HWND panel, int id);
// Moves the panel to (x, y) with the page's usual 700 x 540 size.
void PlaceOptionPanel(HWND panel, int x, int y);

// Answers the messages every panel and the frame handle alike; true with `result` set when it did.
// WM_INITDIALOG, WM_PAINT, WM_ERASEBKGND, WM_SIZE and WM_SHOWWINDOW.
bool HandleCommonPanelMessage(OrvelPanel& record, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              INT_PTR& result);
// Paints the window's client area from the shared drawing context (the form background).
void PaintPanelBackground(const OrvelPanel& record, HWND window);

// Runs a dialog procedure's body so that no exception leaves it; a caught one is logged under the
// procedure's own name and the message answers 0.
template <typename Body>
INT_PTR GuardPanelProc(const WindowProcSite& site, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                       Body&& body)
{
    try {
        return body();
    } catch (...) {
        ReportWindowProcFailure(site, window, message, wParam, lParam);
        return 0;
    }
}
