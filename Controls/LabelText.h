#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// Stand-in for the custom label control's text setter, until the custom controls land: it keeps
// each label's text and colour in a table of its own (no message is sent, so any thread may call
// it while the label's thread is busy) and invalidates the window without erasing. Returns true.
bool SetLabelText(HWND label, const wchar_t* text, uint32_t colour);

// What the last SetLabelText call gave a label (empty text and colour 0 when none).
struct LabelState {
    std::wstring text;
    uint32_t colour = 0;
};
LabelState LabelStateOf(HWND label);
