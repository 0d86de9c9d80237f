#pragma once
#include <windows.h>

#include <array>
#include <cstdint>

#include "Forms/Pages/OrvelPanel.h"

// The Options page: a frame with a title, a column of navigation buttons and eight panels of which
// at most one shows. Created once at start-up, living until the main window goes; its record is
// static. User-interface thread only.

// The panels in the frame's order.
enum OptionPanelIndex : int {
    kPanelGeneral = 0,
    kPanelBackup,
    kPanelSchedule,
    kPanelAdvanced,
    kPanelRestore,
    kPanelExclusions,
    kPanelChangeLogin,
    kPanelChangePassword,
    kOptionPanelCount
};

struct OptionsFrame {
    // The frame's own page record (window, parent, drawing context, rectangles, initialised byte,
    // offsets, selected navigation id).
    OrvelPanel page;
    std::array<OrvelPanel, kOptionPanelCount> panels;
    // The panel last shown through a navigation button; none at start.
    HWND currentPanel = nullptr;
};
extern OptionsFrame g_OptionsFrame;

// Makes the frame under the main window `parent` and its eight panels; fills the Options slot of
// the pages. Null when the frame could not be made (logged).
HWND CreateOptionsWindow(HWND parent);
INT_PTR CALLBACK OptionsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL CALLBACK LayoutOptionsNavButton(HWND child, LPARAM rectangle);

// Where the frame puts a panel for a frame client size w x h: x, y, width, height.
struct PanelPlace {
    int x, y, width, height;
    bool operator==(const PanelPlace& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};
PanelPlace OptionPanelPlace(int panel, int w, int h);
// The panel and help slot of a navigation button; false for another control id.
bool NavigationTarget(int controlId, int& panel, int& helpSlot);
