#pragma once
#include "Controls/OrvelLabel.h"

// The label's scrolling by 17-pixel lines, on the label's thread.

// The largest first line: total - visible + 1 (never below 0).
int LastScrollLine(const OrvelLabelState& label);

// Moves the text up (down) by one line: the picture is moved on the window and only the uncovered
// band is painted. `withStrip` also repaints the scroll bar.
void ScrollLabelDown(OrvelLabelState& label, bool withStrip = true);
void ScrollLabelUp(OrvelLabelState& label, bool withStrip = true);

// Draws the scroll bar at the right edge of the picture in `picture` (width and height: the
// label's) and keeps its thumb in the record.
void DrawLabelScrollBar(OrvelLabelState& label, HDC picture, int width, int height);
// Draws the scroll bar into the drawing context and copies its strip to the window.
void RepaintScrollStrip(OrvelLabelState& label);

// One step of a thumb drag to the pointer's `y`.
void DragThumb(OrvelLabelState& label, int y);
