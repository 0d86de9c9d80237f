#pragma once
#include <windows.h>

#include "Controls/GdiPlus.h"

// The Activity Log page: the program's event logs in a tree (the logs, newest first; a log's
// program starts and exits; a start's backups), a split bar and the detail list that shows the
// message of the entry clicked in the tree. Made once at start-up under the main window, hidden;
// the page switch shows it. User-interface thread only.

constexpr wchar_t kActivityLogClass[] = L"ORVELACTIVITYLOG";
constexpr int kActivityLogPageId = 15004;
constexpr int kActivityLogTreeId = 7001;
constexpr int kActivityLogListId = 7002;
constexpr int kActivityLogSplitId = 7004;

void RegisterActivityLogClass();
// Creates the page and its controls under `parent` (the main window); the page's window, or null.
HWND CreateActivityLogWindow(HWND parent);
LRESULT CALLBACK ActivityLogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The framed panel with its title band, painted on `graphics` around {left, top, right, bottom};
// the ring stays the graphics' clip afterwards.
void PaintTitledPanel(Gdiplus::Graphics& graphics, const RECT& frame, const wchar_t* title);
// Stretches one child of the page (the parameter) to the page's bottom, and the detail list also
// to its right edge; always goes on.
BOOL CALLBACK ActivityLogChildResize(HWND child, LPARAM page);
