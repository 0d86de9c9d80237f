#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Forms/Dialogs/FloatingWindow.h"

// The side help panel: a floating window beside the main frame that shows the help text of the
// page in view, in the label's mark-up, scrollable. It is not modal and not topmost; dragged near
// the main frame's top and right edges it snaps to them, and while docked at both the main frame
// carries it along. User-interface thread only, except the handles and the docked flags, which
// other threads read.

// One snap axis of a drag: where the cursor was when the edge first came near (-1: unset), and
// whether the panel is docked on that edge.
struct SnapAxis {
    int32_t anchor = -1;
    uint8_t docked = 0;
};
// The rule of one axis for a drag step: the panel's edge and the main frame's edge it snaps to,
// and the cursor's coordinate. Returns how far to shift the panel (0: not at all).
int SnapAxisShift(SnapAxis& axis, int edge, int target, int cursor);
// WM_MOVING: snaps the proposed rectangle (changed in place) to the main frame's top edge and to
// its right edge less the frame-edge offset.
void SnapHelpPanel(RECT& proposed, const RECT& mainFrame, POINT cursor, int offset, SnapAxis& top, SnapAxis& right);

// One open panel: what every floating window holds, the snap state and the help label. Owned by
// the panel's frame (and shared with its pane); it goes with the frame.
struct CoolHelpState : FloatingWindow {
    SnapAxis snapX;
    SnapAxis snapY;
    std::wstring text;
    HWND helpLabel = nullptr;

    void Layout(int frameWidth, int frameHeight) override;
    void Moving(RECT& proposed) override;
    void ComingForward() const override;
};

class OrvelCoolHelp {
public:
    // Opens the panel at the main frame's right edge, docked; the text is not used (the panel shows
    // the current help text).
    void Show(const wchar_t* text);
    // Makes the frame and the pane, `height` high; called by Show only. The new state.
    std::shared_ptr<CoolHelpState> Create(int height);
    // Destroys the pane and the frame and clears both handles.
    void Close();
    bool IsOpen() const { return pane.load() != nullptr || frame.load() != nullptr; }

    std::atomic<HWND> pane{nullptr};
    std::atomic<HWND> frame{nullptr};
};
extern OrvelCoolHelp g_CoolHelp;

// The docked flags: while both are 1 the main frame moves the panel along.
extern std::atomic<uint8_t> g_HelpDockedRight;
extern std::atomic<uint8_t> g_HelpDockedTop;

// Registers "ORVELTRANSCH" (the frame) and "ORVELCH" (the pane).
void RegisterCoolHelp();
LRESULT CALLBACK CoolHelpTransProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK CoolHelpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The text the open panel's help label shows (empty when closed); on the panel's thread.
std::wstring CoolHelpPaneText();
// The frame-edge offset: 19 on Windows XP, otherwise 27.
int FrameEdgeOffset();
// Where a panel docked at the right of the main frame `main` lies on the screen `desktop` (screen
// coordinates; the frame's edge overlaps it by `edgeOffset`): beside the frame and as high as it;
// where the screen has no room for it there, at the screen's right edge over the frame's pages
// only, from their top to the frame's bottom, so that the title row's orbs and the navigation
// buttons (Exit among them) stay uncovered.
RECT DockedHelpPlace(const RECT& main, const RECT& desktop, int edgeOffset);
// Moves the open panel to its docked place beside the main frame `main` on the program's screen.
void PlaceDockedHelpPanel(const RECT& main);
