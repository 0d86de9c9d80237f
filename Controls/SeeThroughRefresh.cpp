#include "Controls/SeeThroughRefresh.h"

#include "Controls/GdiScope.h"
#include "Platform/SeeThroughShape.h"

namespace {

// The window lying beneath `window`'s colour-keyed top-level window, and the key; null without a
// colour key.
HWND WindowBeneath(HWND window, COLORREF& key)
{
    const HWND keyed = GetAncestor(window, GA_ROOT);
    if (keyed == nullptr || (GetWindowLongPtrW(keyed, GWL_EXSTYLE) & WS_EX_LAYERED) == 0)
        return nullptr;
    BYTE alpha = 0;
    DWORD flags = 0;
    if (!GetLayeredWindowAttributes(keyed, &key, &alpha, &flags) || (flags & LWA_COLORKEY) == 0)
        return nullptr;
    const HWND beneath = GetWindow(keyed, GW_OWNER);
    return beneath != nullptr && IsWindowVisible(beneath) ? beneath : nullptr;
}

// A look at the message queue that takes nothing (no message is ever posted to the thread in this
// range): finding nothing, Wine hands the windows' new pictures to the display. The window then
// draws its see-through colour over the covering at once: the display must have taken the covering
// first, or it takes the see-through colour under the covering's shape and shows it.
void HandPicturesToDisplay()
{
    HandWindowPicturesToDisplay();
    AwaitDisplayTookPictures();
}

// A memory context of `size` holding a bitmap like `like`'s.
class MemoryPicture {
public:
    MemoryPicture(HDC like, SIZE size)
        : context_(CreateCompatibleDC(like)), bitmap_(CreateCompatibleBitmap(like, size.cx, size.cy))
    {
        if (context_ != nullptr && bitmap_.Get() != nullptr)
            previous_ = SelectObject(context_, bitmap_.Get());
    }
    ~MemoryPicture()
    {
        if (previous_ != nullptr)
            SelectObject(context_, previous_);
        if (context_ != nullptr)
            DeleteDC(context_);
    }
    MemoryPicture(const MemoryPicture&) = delete;
    MemoryPicture& operator=(const MemoryPicture&) = delete;

    HDC Get() const { return previous_ != nullptr ? context_ : nullptr; }

private:
    HDC context_;
    GdiObject<HBITMAP> bitmap_;
    HGDIOBJ previous_ = nullptr;
};

// The window beneath's picture under `window`, with `drawnOver`'s picture over it where that is not
// the key colour, put on `context` (the window's own) in one copy. False when it could not be made.
bool CoverComposed(HWND window, HWND beneath, COLORREF key, POINT origin, HDC context,
                   const std::function<void(HDC)>& drawnOver)
{
    RECT client = {};
    GetClientRect(window, &client);
    const SIZE size = {client.right, client.bottom};
    if (size.cx <= 0 || size.cy <= 0)
        return false;
    MemoryPicture under(context, size);
    MemoryPicture over(context, size);
    if (under.Get() == nullptr || over.Get() == nullptr)
        return false;
    SetViewportOrgEx(under.Get(), -origin.x, -origin.y, nullptr);
    const LRESULT printed =
        SendMessageW(beneath, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(under.Get()), PRF_CLIENT);
    SetViewportOrgEx(under.Get(), 0, 0, nullptr);
    if (printed == 0)
        return false;
    drawnOver(over.Get());
    GdiTransparentBlt(under.Get(), 0, 0, size.cx, size.cy, over.Get(), 0, 0, size.cx, size.cy, key);
    return BitBlt(context, 0, 0, size.cx, size.cy, under.Get(), 0, 0, SRCCOPY) != FALSE;
}

} // namespace

void CoverWithWhatLiesBeneath(HWND window, const std::function<void(HDC)>& drawnOver)
{
    if (window == nullptr || !IsWindowVisible(window) || !SeeThroughIsWindowShape())
        return;
    COLORREF key = 0;
    const HWND beneath = WindowBeneath(window, key);
    if (beneath == nullptr)
        return;
    POINT origin = {0, 0};
    MapWindowPoints(window, beneath, &origin, 1);
    // Over its children too (a page's texts are its labels): no clipping by style.
    const HDC context = GetDCEx(window, nullptr, DCX_CACHE);
    if (context == nullptr)
        return;
    if (drawnOver) {
        const bool covered = CoverComposed(window, beneath, key, origin, context, drawnOver);
        ReleaseDC(window, context);
        if (covered)
            HandPicturesToDisplay();
        return;
    }
    // The beneath window draws its client area from its own origin.
    SetViewportOrgEx(context, -origin.x, -origin.y, nullptr);
    const LRESULT printed = SendMessageW(beneath, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(context), PRF_CLIENT);
    ReleaseDC(window, context);
    if (printed != 0)
        HandPicturesToDisplay();
}
