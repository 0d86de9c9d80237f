#pragma once
#include <windows.h>

// The program's windows come as pairs: a frame, which draws the translucent dark face and outline and
// takes what falls through (a drag, the sizing corner), under a pane of the same place that carries
// everything a person reads and uses, its see-through colour letting the frame show. The main frame
// under the main window, and every floating window's frame under its pane (the choose dialogs,
// Drive Tools, the side help panel) are such pairs.
//
// The one rule every pair keeps: a frame never keeps the activation nor the keyboard focus, and a
// press on it (what a person sees as the pane's empty background) activates nothing by itself.
// Where the program's windows are its own (unmanaged, no window manager), Wine raises a window on the
// display when it takes the focus, and an activated window takes the focus after its activation
// message: a frame that took it lay over its own pane (and a dialog's frame over the whole dialog),
// and nothing that changed no z-order brought the pane back. Every road that activates a frame (a
// press falling through the pane, the program activated, a window closing, a call) ends in its
// activation message, so that is where the activation is handed on, before the focus follows it.

// Brings the pair's pane forward and gives it the activation, with what must lie over it (an open
// dialog over the main windows). On the frame's thread.
using FrameHandOn = void (*)(HWND frame);

// The frame's messages of activation, focus and presses, answered by the rule: true (with `answer`)
// when the message was the rule's, false when it is the frame's own. `pane` is the window that takes
// the activation in the frame's place, `handOn` how.
bool FramePairMessage(HWND frame, HWND pane, FrameHandOn handOn, UINT message, WPARAM wParam, LPARAM lParam,
                      LRESULT& answer);

// The frame and then its pane come forward, the pane with the activation: the display stacks the
// pane over its frame over what was in front (where the windows are Wine's own, it raises each as it
// takes the focus). The frame holds the activation only within the call. On the frame's thread.
void RaiseFramePair(HWND frame, HWND pane);

// A frame made with the platform's caption and sizing border (what its system menu, drag and sizing
// corner are answered from) takes its first size message only as it is first shown, after the
// display mapped it: until that message gave it its shape, Wine showed the whole rectangle, the
// platform's blue caption and its minimise, maximise and close buttons included, on a busy machine
// for a tenth of a second or more. Called once the frame is made and its pane with it, before
// anything shows it: the frame takes its size message (its shape and picture) for its present size
// while it is still hidden. Nothing for a frame already shown.
void ShapeFrameBeforeShown(HWND frame);

// A layered window is kept off the display until it is given its layered look: Windows documents
// that it shows only from then on, and Wine maps it on the display only then. A pair given its look
// as it was made went to the display as its thread painted it, piece by piece: on a busy machine a
// person saw an empty dark box, then the pane's buttons blank, then their texts, for a tenth of a
// second and more. This shows a pair made layered without its look: the frame and the pane are shown
// and painted whole, every control of the pane with them, while the display has nothing of them; then
// the pane takes its see-through colour (the display takes the pane's shape from that picture at
// once) and the frame its opacity, and the display is handed the pair's whole pictures at once. On
// the pair's thread; nothing for a pair without its frame or pane.
void ShowFramePairWhole(HWND frame, HWND pane, BYTE frameOpacity, COLORREF paneKey);
