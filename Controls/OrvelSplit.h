#pragma once
#include <windows.h>

#include <cstdint>

#include "Controls/Painters.h"

// The vertical bar between a tree on the left and a list on the right. Dragging it moves it and
// resizes both panes; each pane keeps more than 150 pixels of width.

constexpr wchar_t kOrvelSplitClass[] = L"OrvelSplit";

// Which panes a split moves.
enum SplitLayout : int32_t {
    SPLIT_EXPLORER = 0,       // the restore explorer's tree 6016 and list 6017
    SPLIT_CHOOSE_DIALOG = 1,  // the custom-exclusion choose dialog's tree and list
    SPLIT_ACTIVITY_LOG = 2,   // the activity log's tree 7001 and list 7002
};

// One per split window, made at WM_NCCREATE and freed at WM_NCDESTROY; on the split's thread only.
struct OrvelSplitState {
    Argb colours[2] = {0, 0xFF141414};
    uint8_t dragging = 0;
    // The pointer's x in the split's client coordinates when the drag began.
    int32_t grabX = 0;
    int32_t layout = SPLIT_EXPLORER;
    int32_t controlId = 0;
    HDC drawingContext = nullptr;
    HFONT font = nullptr;
    HWND window = nullptr;
};

void RegisterOrvelSplit();

// Creates a split at `place` (a RECT holding x, y, width, height); null when no window could be made.
HWND CreateOrvelSplit(HWND parent, int id, const RECT& place, Argb firstColour, Argb secondColour, int32_t layout,
                      HDC drawingContext);

// The two panes a split moves.
struct SplitPanes {
    HWND left = nullptr;
    HWND right = nullptr;
};
// How a choose dialog's split finds the tree and list its dialog keeps (the dialog installs it);
// without one, such a split moves nothing.
using ChooseDialogPaneFinder = SplitPanes (*)(HWND dialog);
void SetChooseDialogPaneFinder(ChooseDialogPaneFinder finder);

// The split's record, on the split's thread; null otherwise.
OrvelSplitState* SplitRecord(HWND split);

LRESULT CALLBACK OrvelSplitWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
