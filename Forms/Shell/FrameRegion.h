#pragma once
#include <windows.h>

// The frame window's shape for a client size R x B: two rounded columns at the sides, the band
// between them, and the notch cut out of the band's top between the columns. What lies outside,
// the caption and borders included, is not shown.
//
// A floating window's frame has the columns and the band too, but its top is closed between the
// columns: it lies over the main window, whose buttons would show through a notch.
enum class FrameTop { Notched, Closed };

// The shape as a new region the caller owns.
HRGN MakeFrameRegion(int right, int bottom, FrameTop top = FrameTop::Notched);
// Gives the frame the shape of its client size; the system owns the region from then on.
void ApplyFrameRegion(HWND frame, int right, int bottom, FrameTop top = FrameTop::Notched);
