#pragma once

// True where a window's see-through colour (a layered window's colour key) is made a hole in the
// window's shape on the display, so that the display itself shows what lies beneath: Wine's X11
// driver. Windows' desktop composes the window and what lies beneath it into one picture instead.
bool SeeThroughIsWindowShape();
