#pragma once
#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <string>

// The frame window's status line: the text workers post (WM_STATUS_TEXT), shown in the band at the
// frame's bottom edge beside the version text for 10 seconds after the last post, and as a balloon
// of the notification-area icon while the windows are hidden. The frame paints it into an
// off-screen picture of its own, 35 pixels wider and 20 higher than its client area.
// User-interface thread only.

constexpr UINT_PTR IDT_STATUS_LINE = 20000;
constexpr UINT kStatusLineMs = 10000;

// WM_STATUS_TEXT: takes the posted heap text (null empties the line) and frees it on every path.
void TakeStatusText(HWND frame, WPARAM text);
// Timer IDT_STATUS_LINE: empties the line.
void ClearStatusLine(HWND frame);
// The text the line shows now.
std::wstring StatusLineText();
// Says again what the history folders' protection (Class/HistoryFolder.h) last said and still
// stands (under way, or failed with the history left open): the user record's load at start-up
// protects before the frame is there to show it. Any thread.
void RepeatHistoryNotice();

// The frame's picture: made with the frame, remade on each size change, freed with the frame.
void MakeFramePicture(HWND frame);
void SizeFramePicture(HWND frame, int clientWidth, int clientHeight);
void FreeFramePicture();
// WM_PAINT: the band, the shades, the version and status texts and the size grip.
void PaintStatusLine(HWND frame);
// WM_PRINTCLIENT: the picture the frame last painted, into `context` from its client origin (what a
// see-through window lying over the frame shows).
void PrintFramePicture(HWND frame, HDC context);

// Sees every balloon request of the status line before it goes to the notification area (null:
// none); for tests.
void SetStatusBalloonObserver(std::function<void(const NOTIFYICONDATAW&)> observer);
