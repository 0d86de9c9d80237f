#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "Controls/Painters.h"

// The custom label: a title, a status or progress line, a summary, or a whole help text. In plain
// mode it draws its text once; in mark-up mode it lays the text out with tags, wraps it and
// scrolls it by 17-pixel lines with its own scroll bar (wheel, arrows and thumb).

constexpr wchar_t kOrvelLabelClass[] = L"OrvelLabel";
constexpr int kLabelLineHeight = 17;
constexpr int kLabelScrollBarWidth = 17;
enum LabelMode : int32_t { LABEL_PLAIN = 0, LABEL_MARKUP = 1 };

// One per label window, made at WM_NCCREATE and freed at WM_NCDESTROY. Read and written on the
// label's thread only; pages write the alignments and the font size directly.
struct OrvelLabelState {
    Argb textColour = 0xFFF0F0F0;
    // Set by CreateOrvelLabel; kept, not used by the painter.
    uint32_t secondColour = 0;
    int32_t lineAlignment = 1;
    int32_t alignment = 2;
    // Set by the painter: client height / 17, text height / 17, and the largest first line the down
    // arrow still moves from.
    int32_t visibleLines = 0;
    int32_t totalLines = 0;
    // The scroll position: how many lines are scrolled off the top.
    int32_t firstLine = 0;
    int32_t lastFirstLine = 0;
    // The pointer's y at the last drag step, and the pixels dragged and not yet turned into lines.
    int32_t dragY = 0;
    float dragDistance = 0.0f;
    uint8_t scrollBarShown = 0;
    uint8_t dragging = 0;
    uint8_t captured = 0;
    uint8_t hoverUp = 0;
    uint8_t hoverThumb = 0;
    uint8_t hoverDown = 0;
    // A text change not painted yet.
    uint8_t textChanged = 0;
    // Set by DrawScrollBar: the thumb's left, top, right, bottom.
    RECT thumb = {};
    // The text is drawn at fontSize - 3 points.
    int32_t fontSize = 12;
    int32_t controlId = 0;
    // From WM_SETFONT; the painter makes fonts of its own.
    HFONT font = nullptr;
    HWND window = nullptr;
    // The text shown (not the window text).
    std::wstring text;
    int32_t mode = LABEL_PLAIN;
    HDC drawingContext = nullptr;
    // Where the last applied text change stands in the order of the setter calls.
    uint64_t textOrder = 0;
};

void RegisterOrvelLabel();

// Creates a label at `place` (a RECT holding x, y, width, height) and fills its record; null when
// no window could be made. The program's mark-up labels use line alignment 0, alignment 0, font
// size 12 and LABEL_MARKUP.
HWND CreateOrvelLabel(HWND parent, int id, const RECT& place, const wchar_t* text, uint32_t secondColour,
                      Argb textColour, int lineAlignment, int alignment, int fontSize, HDC drawingContext, int mode);

// Shows `text` in `colour` from its first line. Any thread may call it: on another thread than the
// label's the change is posted to the label. A null window or one of another class changes
// nothing. Returns true.
bool SetLabelText(HWND label, const wchar_t* text, uint32_t colour);

// The label's record, on the label's thread; null otherwise.
OrvelLabelState* LabelRecord(HWND label);

// What a label shows; empty for a window that is no label of the calling thread.
struct LabelState {
    std::wstring text;
    uint32_t colour = 0;
};
LabelState LabelStateOf(HWND label);

LRESULT CALLBACK OrvelLabelWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Paints the label: for WM_PAINT when `band` is null (x, y, width, height otherwise: one band that
// the scrolling code names, drawn on the window's own device context). Returns 0.
LRESULT PaintLabel(OrvelLabelState& label, const RECT* band);
// The label's whole picture drawn into `target` (a context of the label's client size), not to the
// screen.
void PaintLabelInto(OrvelLabelState& label, HDC target);
