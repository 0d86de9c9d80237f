#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "Controls/Painters.h"

// A round glossy light with a letter on it (the window text), or an icon: the status lights of the
// home and summary pages and the title-bar buttons. Under the pointer it lights up in its hover
// colour and shows its help text in the frame window's status line; a click sends CN_ACTIVATE.

constexpr wchar_t kOrvelOrbClass[] = L"OrvelOrb";
constexpr UINT_PTR IDT_ORB_HOVER = 1000;

// One per orb window, made at WM_NCCREATE and freed at WM_NCDESTROY. Read and written on the orb's
// thread only; the home page sets the icon directly.
struct OrvelOrbState {
    Argb colour = 0;
    Argb hoverColour = 0xFF000000;
    // Sent with the click: the creation's menu value (a template orb's item id).
    uint64_t commandId = 0;
    uint8_t hover = 0;
    HFONT font = nullptr;
    HWND window = nullptr;
    // Shown in the status line while the pointer is over the orb.
    std::wstring helpText;
    // The orb took the mouse capture (and has not been released by a button release or a setter).
    uint8_t captured = 0;
    // The left button went down on the orb and has not been released yet: only such a release clicks.
    uint8_t pressed = 0;
    // When set, drawn 32 x 32 instead of the orb picture.
    HICON icon = nullptr;
    HDC drawingContext = nullptr;
    // Where the last applied change of each kind stands in the order of the setter calls.
    uint64_t colourOrder = 0;
    uint64_t captionOrder = 0;
};

void RegisterOrvelOrb();

// Creates an orb at `place` (a RECT holding x, y, width, height); null when no window could be made.
HWND CreateOrvelOrb(HWND parent, uint64_t commandId, const RECT& place, const wchar_t* caption, Argb colour,
                    Argb hoverColour, const wchar_t* helpText, HDC drawingContext);

// The setters: any thread may call them; on another thread than the orb's the change is posted to
// the orb. A null window or one of another class changes nothing. Both return true.
// New colours and caption; the help text is emptied.
bool SetOrbCaption(HWND orb, Argb colour, Argb hoverColour, const wchar_t* caption);
// New colours; caption and help text stay.
bool SetOrbColours(HWND orb, Argb colour, Argb hoverColour);

// The orb's record, on the orb's thread; null otherwise.
OrvelOrbState* OrbRecord(HWND orb);

// What an orb shows; empty for a window that is no orb of the calling thread.
struct OrbState {
    std::wstring caption;
    Argb colour = 0;
    Argb hoverColour = 0;
    std::wstring helpText;
    bool hover = false;
};
OrbState OrbStateOf(HWND orb);

LRESULT CALLBACK OrvelOrbWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
