/*
 * Draws a vertical grip between two sibling panes and lets the user drag it to share out their
 * width. A press stores where the grip was grabbed and takes the capture; each move then looks up
 * the two panes for the layout and shifts the grip and both panes by the same distance. A release,
 * or the loss of the capture, ends the drag. The panes of the choose dialog come from a function
 * that must be registered first; the other layouts find theirs by control id under the grip's
 * parent.
 */
#include "Controls/OrvelSplit.h"

#include "Controls/ControlHost.h"
#include "Controls/ControlWindow.h"
#include "Controls/GdiScope.h"
#include "Controls/PainterShapes.h"
#include "Controls/WindowGuard.h"

#include <atomic>
#include <windowsx.h>

namespace {

constexpr int kExplorerTree = 6016;
constexpr int kExplorerList = 6017;
constexpr int kActivityLogTree = 7001;
constexpr int kActivityLogList = 7002;
// A pane keeps more than this many pixels of width.
constexpr int kNarrowestRefused = 150;

// Null until SetChooseDialogPaneFinder is called; until then a grip in the choose dialog can be
// pressed but moves nothing.
std::atomic<ChooseDialogPaneFinder> g_ChooseDialogPanes{nullptr};

LRESULT CreateRecord(HWND window, LPARAM lParam)
{
    const auto& creation = *reinterpret_cast<const CREATESTRUCTW*>(lParam);
    std::unique_ptr<OrvelSplitState> split = NewRecord<OrvelSplitState>(window);
    if (split == nullptr)
        return FALSE;
    split->colours[0] = GetSysColor(COLOR_WINDOWTEXT);
    split->colours[1] = 0xFF141414;
    SetTextFromCreation(window, creation);
    StoreRecord(window, std::move(split));
    return TRUE;
}

// Looked up for each move instead of being stored, so panes that were destroyed or made anew leave
// no stale handles here. Either handle may be null, which the caller has to check.
SplitPanes PanesOf(const OrvelSplitState& split)
{
    const HWND parent = GetParent(split.window);
    switch (split.layout) {
    case SPLIT_CHOOSE_DIALOG: {
        // Loaded once, so the null test and the call use the same pointer even if another thread
        // stores a new one in between.
        const ChooseDialogPaneFinder finder = g_ChooseDialogPanes.load();
        return finder != nullptr ? finder(parent) : SplitPanes{};
    }
    case SPLIT_ACTIVITY_LOG:
        return SplitPanes{GetDlgItem(parent, kActivityLogTree), GetDlgItem(parent, kActivityLogList)};
    // Any layout value other than the two above is treated as the explorer page.
    default:
        return SplitPanes{GetDlgItem(parent, kExplorerTree), GetDlgItem(parent, kExplorerList)};
    }
}

HWND WindowToActivate(const OrvelSplitState& split)
{
    if (split.layout == SPLIT_CHOOSE_DIALOG)
        return GetParent(split.window);
    return g_FrameWindow.load();
}

void PaintSplit(const OrvelSplitState& split)
{
    PaintScope paint(split.window);
    const RECT client = ClientRectOf(split.window);
    const HDC picture = split.drawingContext != nullptr ? split.drawingContext : paint.Context();
    if (auto graphics = GraphicsOn(picture)) {
        const float left = static_cast<float>(client.left);
        const float top = static_cast<float>(client.top);
        const float right = static_cast<float>(client.right);
        const float bottom = static_cast<float>(client.bottom);
        ClipToRoundedRect(*graphics, left, top, right, bottom, 7.0f);
        const Gdiplus::RectF face(left, top, right - left, bottom - top);
        // The shade on top is partly transparent towards the right, so an opaque base is needed or
        // the context's old contents would show through. At the right edge grey 70 at alpha 200
        // over black comes out near 55.
        Gdiplus::SolidBrush black(ColourOf(0xFF000000));
        graphics->FillRectangle(&black, face);
        Gdiplus::LinearGradientBrush shade(Gdiplus::PointF(left, 0.0f), Gdiplus::PointF(right, 0.0f),
                                           ColourOf(0xFF464646), ColourOf(0xC8464646));
        graphics->FillRectangle(&shade, face);
        Gdiplus::Pen dark(ColourOf(0xC8323232), 1.0f);
        Gdiplus::Pen light(ColourOf(0xC8505050), 1.0f);
        for (int k = 0; k <= 6; k += 3) {
            const float x = left + 3.0f + static_cast<float>(k);
            graphics->DrawLine(&dark, x, top + 20.0f, x, bottom - 20.0f);
            graphics->DrawLine(&light, x + 1.0f, top + 20.0f, x + 1.0f, bottom - 20.0f);
        }
    }
    if (picture != paint.Context())
        BitBlt(paint.Context(), 0, 0, client.right, client.bottom, picture, 0, 0, SRCCOPY);
}

void OnPress(OrvelSplitState& split, LPARAM lParam)
{
    const HWND activate = WindowToActivate(split);
    if (activate != nullptr) {
        SetActiveWindow(activate);
        SetForegroundWindow(activate);
    }
    // Measured in the grip's own client area. The signed macro matters during a drag, when the
    // captured pointer can be left of the grip and x is negative.
    split.grabX = GET_X_LPARAM(lParam);
    ReleaseCapture();
    // Set after ReleaseCapture, because losing a capture the grip still held sends
    // WM_CAPTURECHANGED, which would clear the flag again.
    split.dragging = 1;
    SetCapture(split.window);
}

void OnRelease(OrvelSplitState& split)
{
    split.dragging = 0;
    // The capture may already belong to another window, which must not lose it here.
    if (GetCapture() == split.window)
        ReleaseCapture();
}

// A window's rectangle in its parent's client coordinates.
RECT PlaceInParent(HWND window)
{
    RECT place = {};
    GetWindowRect(window, &place);
    // Two points cover both corners of the rectangle. The result is in the coordinates that
    // DeferWindowPos expects for a child window.
    MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// A positive delta moves the grip to the left. With delta 10, a left pane of 300 becomes 290, and
// a right pane of 400 starts 10 pixels further left and becomes 410, so its right edge stays where
// it was.
void MoveBy(const OrvelSplitState& split, const SplitPanes& panes, int delta)
{
    const RECT left = PlaceInParent(panes.left);
    const RECT right = PlaceInParent(panes.right);
    const RECT self = PlaceInParent(split.window);
    const int leftWidth = left.right - left.left;
    const int rightWidth = right.right - right.left;
    // Refused as a whole: the split stays where the last accepted move left it.
    if (leftWidth - delta <= kNarrowestRefused || rightWidth + delta <= kNarrowestRefused)
        return;
    // The three windows move in one batch, so no gap or overlap shows between them. Each call can
    // return a different handle, which must replace the old one. Null means the batch has failed;
    // the remaining calls are then skipped and none of the windows moves.
    HDWP batch = BeginDeferWindowPos(3);
    if (batch != nullptr)
        batch = DeferWindowPos(batch, panes.left, nullptr, left.left, left.top, leftWidth - delta,
                               left.bottom - left.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (batch != nullptr)
        batch = DeferWindowPos(batch, panes.right, nullptr, right.left - delta, right.top, rightWidth + delta,
                               right.bottom - right.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (batch != nullptr)
        batch = DeferWindowPos(batch, split.window, nullptr, self.left - delta, self.top, self.right - self.left,
                               self.bottom - self.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (batch != nullptr)
        EndDeferWindowPos(batch);
    InvalidateRect(panes.left, nullptr, TRUE);
    InvalidateRect(panes.right, nullptr, TRUE);
    InvalidateRect(split.window, nullptr, TRUE);
    // The parent is repainted too, since the move can uncover parts of it.
    InvalidateRect(GetParent(split.window), nullptr, TRUE);
}

void OnMove(const OrvelSplitState& split, LPARAM lParam)
{
    const int x = GET_X_LPARAM(lParam);
    // After an accepted move the grip is back under the pointer at the grabbed x, so a further
    // move message with that x has nothing left to do.
    if (!split.dragging || x == split.grabX)
        return;
    const SplitPanes panes = PanesOf(split);
    // Both panes are needed: with one missing, the grip would move without the space being shared
    // out.
    if (!IsWindow(panes.left) || !IsWindow(panes.right))
        return;
    // Grab x stays: the split moves under the pointer, which keeps its place on the split.
    MoveBy(split, panes, split.grabX - x);
}

LRESULT SplitMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        return CreateRecord(window, lParam);
    OrvelSplitState* split = SlotRecord<OrvelSplitState>(window);
    if (split == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        FreeRecord<OrvelSplitState>(window);
        break;
    case WM_ERASEBKGND:
        // PaintSplit covers the background itself, so erasing it first would only add flicker.
        return 1;
    case WM_PAINT:
        PaintSplit(*split);
        return 0;
    case WM_LBUTTONDOWN:
        OnPress(*split, lParam);
        return 0;
    case WM_LBUTTONUP:
        OnRelease(*split);
        return 0;
    // Whoever takes the capture away (another window, a menu, a dialog) ends the drag: no button
    // is known to be held any more.
    case WM_CAPTURECHANGED:
        split->dragging = 0;
        return 0;
    case WM_MOUSEMOVE:
        OnMove(*split, lParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

LRESULT CALLBACK OrvelSplitWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"OrvelSplitWndProc"), window, message, wParam, lParam,
                           [&] { return SplitMessage(window, message, wParam, lParam); });
}

void RegisterOrvelSplit()
{
    // The class cursor is the horizontal sizing arrow, which shows that the grip can be dragged
    // sideways.
    RegisterControlClass(kOrvelSplitClass, OrvelSplitWndProc, IDC_SIZEWE);
}

HWND CreateOrvelSplit(HWND parent, int id, const RECT& place, Argb firstColour, Argb secondColour, int32_t layout,
                      HDC drawingContext)
{
    // WS_CLIPSIBLINGS keeps the grip's drawing out of sibling windows that lie above it.
    const HWND window = CreateControlWindow(kOrvelSplitClass, L"", WS_CLIPSIBLINGS, place, parent, id);
    OrvelSplitState* split = SplitRecord(window);
    // Without a record there is nothing to fill in; the handle is returned as it came, null if
    // creation failed.
    if (split == nullptr)
        return window;
    split->colours[0] = secondColour;
    split->colours[1] = firstColour;
    split->controlId = id;
    split->layout = layout;
    split->drawingContext = drawingContext;
    split->dragging = 0;
    return window;
}

void SetChooseDialogPaneFinder(ChooseDialogPaneFinder finder)
{
    // Takes effect at the next lookup, even during a drag; storing null switches dragging in the
    // choose dialog off.
    g_ChooseDialogPanes.store(finder);
}

OrvelSplitState* SplitRecord(HWND split)
{
    return RecordOf<OrvelSplitState>(split, kOrvelSplitClass);
}
