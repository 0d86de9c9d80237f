#pragma once
#include <windows.h>

#include <atomic>
#include <string>

// The side help panel (stand-in until the panel lands): one global object holding the panel's pane
// and frame windows, both null while the panel is closed. The stand-in's frame and pane are plain
// windows beside the main frame; the pane keeps the last help text posted to it.
class OrvelCoolHelp {
public:
    // Opens the panel; the text is not used (the panel shows the current help text).
    void Show(const wchar_t* text);
    // Destroys the pane and the frame and forgets both.
    void Close();
    bool IsOpen() const { return pane.load() != nullptr || frame.load() != nullptr; }

    std::atomic<HWND> pane{nullptr};
    std::atomic<HWND> frame{nullptr};
};
extern OrvelCoolHelp g_CoolHelp;

// The text the stand-in pane shows (the current help text when it opened, then each
// WM_HELP_TEXT); on the pane's thread.
std::wstring CoolHelpPaneText();
