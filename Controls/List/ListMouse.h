#pragma once
#include "Controls/List/OrvelList.h"

// The list's mouse handling, on the window's thread. Handlers that tell an owner's edit box (whose
// owner refreshes this list) keep no row reference across the call.

void OnListMouseMove(OrvelListState& list, int x, int y);
void OnListPress(OrvelListState& list, int x, int y);
void OnListRelease(OrvelListState& list);
void OnListLeftClick(OrvelListState& list, int x, int y);
void OnListRightClick(OrvelListState& list, int x, int y);
void OnListWheel(OrvelListState& list, int delta);

// The row under the pointer's y, or -1.
int ListRowAt(const OrvelListState& list, int y);
void RepaintListRow(OrvelListState& list, int row);
bool IsListRow(const OrvelListState& list, int row);

// The volume-mapping lists' work after a click on row `row`.
void MapBackupVolume(OrvelListState& list, int row);
void MapToRoot(OrvelListState& list, int row);
