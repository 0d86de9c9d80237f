#include "Controls/SeeThroughRefresh.h"

#include "Platform/SeeThroughShape.h"

namespace {

// The window lying beneath `window`'s colour-keyed top-level window; null without a colour key.
HWND WindowBeneath(HWND window)
{
    const HWND keyed = GetAncestor(window, GA_ROOT);
    if (keyed == nullptr || (GetWindowLongPtrW(keyed, GWL_EXSTYLE) & WS_EX_LAYERED) == 0)
        return nullptr;
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    if (!GetLayeredWindowAttributes(keyed, &key, &alpha, &flags) || (flags & LWA_COLORKEY) == 0)
        return nullptr;
    const HWND beneath = GetWindow(keyed, GW_OWNER);
    return beneath != nullptr && IsWindowVisible(beneath) ? beneath : nullptr;
}

// A look at the message queue that takes nothing (no message is ever posted to the thread in this
// range): finding nothing, Wine hands the windows' new pictures to the display.
void HandPicturesToDisplay()
{
    MSG message = {};
    PeekMessageW(&message, reinterpret_cast<HWND>(-1), WM_NULL, WM_NULL, PM_NOREMOVE | PM_QS_PAINT);
}

} // namespace

void CoverWithWhatLiesBeneath(HWND window)
{
    if (window == nullptr || !IsWindowVisible(window) || !SeeThroughIsWindowShape())
        return;
    const HWND beneath = WindowBeneath(window);
    if (beneath == nullptr)
        return;
    POINT origin = {0, 0};
    MapWindowPoints(window, beneath, &origin, 1);
    // Over its children too (a page's texts are its labels): no clipping by style.
    const HDC context = GetDCEx(window, nullptr, DCX_CACHE);
    if (context == nullptr)
        return;
    // The beneath window draws its client area from its own origin.
    SetViewportOrgEx(context, -origin.x, -origin.y, nullptr);
    const LRESULT printed = SendMessageW(beneath, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(context), PRF_CLIENT);
    ReleaseDC(window, context);
    if (printed != 0)
        HandPicturesToDisplay();
}
