#pragma once
#include <windows.h>

#include <functional>

// Before `window` (a control, or a page about to be hidden) draws its see-through colour where it
// showed a picture: where the platform makes that colour a hole in the top-level window's shape,
// the display keeps, in the hole, only what was last drawn there until the window beneath has
// been drawn there again, which Wine does only when the thread next reads the display's events. A
// new text then showed over the old one for that while. So `window`'s rectangle is first covered
// with the picture of the window beneath (the see-through window's owner, asked by
// WM_PRINTCLIENT) and handed to the display: the hole later shows that picture. Nothing happens
// where the desktop composes the windows whole, or for a window without a colour key. On the
// window's thread; it takes the messages other threads send (a look at the queue).
//
// With `drawnOver` (which draws the window's new picture, its see-through colour where it shows
// nothing, into a context of the window's client size), the covering is that picture over the
// window beneath, handed to the display at once: a label's new text is seen in one step, not after a
// picture of its rectangle without any text.
void CoverWithWhatLiesBeneath(HWND window, const std::function<void(HDC)>& drawnOver = nullptr);
