/*
 * Flushes window pictures to the display, then blocks on a screen read until they are taken,
 * counting finished waits in an atomic.
 */
#include "Platform/SeeThroughShape.h"

#include "Platform/RawDevice.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<uint64_t> g_displayWaits{0};

} // namespace

bool SeeThroughIsWindowShape()
{
    return RawDevice::RunningOnWine();
}

void HandWindowPicturesToDisplay()
{
    MSG message = {};
    // Handle -1 limits the look to messages posted to the thread itself, not to its windows.
    PeekMessageW(&message, reinterpret_cast<HWND>(-1), WM_NULL, WM_NULL, PM_NOREMOVE | PM_QS_PAINT);
}

void AwaitDisplayTookPictures()
{
    if (!SeeThroughIsWindowShape())
        return;
    const HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        return;
    // The point's colour itself does not matter: the answer comes after the pictures.
    GetPixel(screen, 0, 0);
    ReleaseDC(nullptr, screen);
    // Early returns above leave the count unchanged.
    ++g_displayWaits;
}

uint64_t DisplayWaits()
{
    return g_displayWaits.load();
}
