#pragma once
#include "Controls/Tree/OrvelTree.h"

#include <string>

// The tree's mouse handling, on the window's thread. Handlers that call out to code that may
// rebuild the tree (an owner's edit box, the drive tools, the volume-mapping dialog) keep no row
// index, reference or iterator across the call.

void OnTreeMouseMove(OrvelTreeState& tree, int x, int y);
void OnTreePress(OrvelTreeState& tree, int x, int y);
void OnTreeRelease(OrvelTreeState& tree);
void OnTreeLeftClick(OrvelTreeState& tree, int x, int y);
void OnTreeRightClick(OrvelTreeState& tree, int x, int y);
void OnTreeWheel(OrvelTreeState& tree, int delta);

// The row under a point of the client area, or -1.
int TreeRowAt(const OrvelTreeState& tree, int y);
// Repaints a row in its slot when it is shown.
void RepaintTreeRow(OrvelTreeState& tree, int row);
// Sets or clears ROW_EXCLUDED on a row and the rows below it of a greater level.
void MarkExcluded(OrvelTreeState& tree, int row, bool excluded);
// The row's index again after a call that may have rebuilt the tree: the same index when it still
// holds the same path, else -1.
int SameRowAgain(const OrvelTreeState& tree, int row, const std::wstring& path);
// True while the window still has this record.
bool TreeStillAlive(HWND window, const OrvelTreeState* tree);

// Left-click actions on the text of a row, by kind.
void ClickTreeText(OrvelTreeState& tree, int row);
// The custom-exclusion dialog's left-click toggle of a folder's exclusion.
void ToggleCustomExclusion(OrvelTreeState& tree, int row);
