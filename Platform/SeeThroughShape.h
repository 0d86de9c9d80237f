#pragma once

#include <cstdint>

// True where a window's see-through colour (a layered window's colour key) is made a hole in the
// window's shape on the display, so that the display itself shows what lies beneath: Wine's X11
// driver. Windows' desktop composes the window and what lies beneath it into one picture instead.
bool SeeThroughIsWindowShape();

// A look at the thread's message queue that takes nothing (no message is ever posted to a thread in
// the range it looks at): finding nothing, Wine hands the thread's windows' new pictures (and shapes)
// to the display, one after the other. Nothing else where the desktop composes the windows.
void HandWindowPicturesToDisplay();

// Returns once the display has taken every window picture handed to it so far. Where the see-through
// colour is a hole in the window's shape, Wine sends the shape, made from the picture as it was
// handed, and then has the X server copy the picture from memory the two share, which the server
// does only when it comes to that request. A window that draws over its picture before then (the
// see-through colour where the handed picture showed something) has the server copy the new drawing
// under the old shape: the see-through colour itself shows, a dark purple rectangle, and the hole the
// next shape opens there keeps it until the window beneath has been drawn there again. A reading of a
// point of the screen goes to the server over the same connection and is answered only after every
// request sent before it. Nothing happens where the desktop composes the windows.
void AwaitDisplayTookPictures();

// How many times AwaitDisplayTookPictures waited for the display in this process.
uint64_t DisplayWaits();
