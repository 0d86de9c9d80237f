/*
 * Runs a label window that can scroll its text: creation, messages and text changes. The state
 * lives in one OrvelLabelState, made at WM_NCCREATE and freed at WM_NCDESTROY; LabelMessage looks
 * it up and hands messages to the handlers. The mouse handlers work the scroll bar in LABEL_MARKUP
 * mode and share `dragging`, `captured` and the hover flags, where `captured` has to be cleared
 * before the capture is released. A new text arrives as a LabelTextChange, which marks the label
 * for the next WM_PAINT.
 */
#include "Controls/OrvelLabel.h"

#include "Controls/ControlHost.h"
#include "Controls/ControlChange.h"
#include "Controls/ControlWindow.h"
#include "Controls/LabelScroll.h"
#include "Controls/SeeThroughRefresh.h"
#include "Controls/WindowGuard.h"
#include "Controls/ControlMessages.h"

#include <windowsx.h>

namespace {

// The arrows are the top and bottom 15 pixels of the scroll bar; the pointer reacts in the
// rightmost 20 pixels of the label.
constexpr int kArrowZone = 15;
constexpr int kReactingZone = 20;

// Carries its own copy of the text, so the caller's buffer may go once SetLabelText has returned.
// Apply moves that copy into the record, so a change can be applied just once; one that is older
// than the last change taken is left out, text and colour alike.
class LabelTextChange final : public ControlChange {
public:
    LabelTextChange(const wchar_t* text, uint32_t colour) : text_(text != nullptr ? text : L""), colour_(colour) {}
    void Apply(HWND window) override
    {
        OrvelLabelState* label = SlotRecord<OrvelLabelState>(window);
        if (label == nullptr || !TakeIfNewer(label->textOrder))
            return;
        label->textColour = colour_;
        label->text = std::move(text_);
        label->firstLine = 0;
        label->textChanged = 1;
        InvalidateRect(window, nullptr, FALSE);
    }

private:
    std::wstring text_;
    uint32_t colour_;
};

// FALSE from WM_NCCREATE makes the creation of the window fail. The record belongs to the window
// from StoreRecord on; until then other messages go to DefWindowProcW.
LRESULT CreateRecord(HWND window, LPARAM lParam)
{
    const auto& creation = *reinterpret_cast<const CREATESTRUCTW*>(lParam);
    std::unique_ptr<OrvelLabelState> label = NewRecord<OrvelLabelState>(window);
    if (label == nullptr)
        return FALSE;
    label->secondColour = GetSysColor(COLOR_WINDOW);
    // The label shows the text of its record, not its window text.
    if (creation.lpszName != nullptr && !IS_INTRESOURCE(creation.lpszName))
        label->text = creation.lpszName;
    StoreRecord(window, std::move(label));
    return TRUE;
}

bool InReactingZone(HWND window, int x)
{
    const int width = ClientRectOf(window).right;
    return width - kReactingZone < x && x < width;
}

// Every press activates, whatever the mode, but only one on the thumb starts anything more: the
// arrows wait for the release.
void OnPress(OrvelLabelState& label, int x, int y)
{
    ActivateForPress(label.window);
    if (label.mode != LABEL_MARKUP || !label.scrollBarShown || !InReactingZone(label.window, x))
        return;
    if (!(label.thumb.top < y && y < label.thumb.bottom))
        return;
    label.dragY = y;
    label.dragging = 1;
    // Taken from whoever holds it, the label itself included.
    SetCapture(label.window);
    label.captured = 1;
}

void ClearHover(OrvelLabelState& label)
{
    label.hoverUp = label.hoverThumb = label.hoverDown = 0;
}

void ClickScrollBar(OrvelLabelState& label, int y)
{
    const int height = ClientRectOf(label.window).bottom;
    // At a height of 300 the up arrow takes y from 1 to 14 and the down arrow y from 286 to 299.
    if (0 < y && y < kArrowZone) {
        if (label.firstLine > 0)
            ScrollLabelUp(label);
    } else if (height - kArrowZone < y && y < height) {
        if (label.firstLine <= label.lastFirstLine && label.firstLine < LastScrollLine(label))
            ScrollLabelDown(label);
    } else {
        // A click on the track does not page.
        ClearHover(label);
    }
}

void OnRelease(OrvelLabelState& label, int x, int y)
{
    if (label.dragging) {
        label.dragging = 0;
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once: OnCaptureLost then
        // finds `captured` at 0 and leaves the hover flags alone.
        label.captured = 0;
        ReleaseCapture();
        return;
    }
    if (label.mode != LABEL_MARKUP)
        return;
    label.captured = 0;
    ReleaseCapture();
    if (label.scrollBarShown && InReactingZone(label.window, x))
        ClickScrollBar(label, y);
}

void OnWheel(OrvelLabelState& label, int delta)
{
    if (label.mode != LABEL_MARKUP || !label.scrollBarShown)
        return;
    // One message makes one step, whatever the size of delta. With 10 visible lines of 25, a
    // downward step is still made at firstLine 15 and no more at 16.
    if (delta > 0) {
        if (label.firstLine > 0)
            ScrollLabelUp(label);
    } else if (label.firstLine + label.visibleLines < label.totalLines + 1) {
        ScrollLabelDown(label);
    }
}

// Lights one of the three parts of the scroll bar under the pointer (none for the track).
void HoverScrollBar(OrvelLabelState& label, int y)
{
    const int height = ClientRectOf(label.window).bottom;
    uint8_t up = 0, thumb = 0, down = 0;
    if (y < kArrowZone)
        up = 1;
    else if (y > height - kArrowZone)
        down = 1;
    else if (label.thumb.top < y && y < label.thumb.bottom)
        thumb = 1;
    // Compared before the flags are overwritten. Over the thumb the strip is repainted at each
    // move, changed or not.
    const bool changed = up != label.hoverUp || thumb != label.hoverThumb || down != label.hoverDown;
    label.hoverUp = up;
    label.hoverThumb = thumb;
    label.hoverDown = down;
    if (changed || thumb)
        RepaintScrollStrip(label);
}

void OnMove(OrvelLabelState& label, int x, int y)
{
    if (label.mode != LABEL_MARKUP)
        return;
    if (GetFocus() != nullptr)
        SetFocus(label.window); // so that the wheel reaches the label
    // Tested before the zone, so a drag goes on when the pointer leaves the scroll bar or the
    // label. A move with y equal to dragY goes on below, where `dragging` keeps the capture from
    // being released.
    if (label.dragging && y != label.dragY) {
        DragThumb(label, y);
        return;
    }
    const RECT client = ClientRectOf(label.window);
    const bool outside = x < 1 || x >= client.right || y < 1 || y >= client.bottom;
    if (outside || !InReactingZone(label.window, x) || !label.scrollBarShown) {
        if (label.captured && !label.dragging) {
            label.captured = 0;
            label.dragging = 0;
            ClearHover(label);
            ReleaseCapture();
            RepaintScrollStrip(label);
        }
        return;
    }
    // Hovering needs the capture too: without it the move that takes the pointer out of the label
    // would not arrive here, and a part of the bar would stay lit.
    if (!label.captured) {
        SetCapture(label.window);
        label.captured = 1;
    }
    HoverScrollBar(label, y);
}

// The capture taken by another window (or dropped by the system) ends a drag: without it the
// label would follow the pointer with no button held.
void OnCaptureLost(OrvelLabelState& label, HWND newHolder)
{
    // The label's own releases clear `captured` first and end here, as does its SetCapture when it
    // already holds the capture. Just a loss it did not ask for goes on.
    if (newHolder == label.window || !label.captured)
        return;
    label.captured = 0;
    label.dragging = 0;
    const bool lit = label.hoverUp || label.hoverThumb || label.hoverDown;
    ClearHover(label);
    if (lit && label.scrollBarShown)
        RepaintScrollStrip(label);
}

// A new text draws the see-through colour where the old one was. The covering takes the messages
// other threads send, which may have destroyed the label: its record is looked up again.
LRESULT OnPaint(HWND window)
{
    OrvelLabelState* label = SlotRecord<OrvelLabelState>(window);
    if (label != nullptr && label->textChanged != 0) {
        // Cleared before the covering, not after: a text change applied meanwhile sets it again,
        // and that mark has to last until the next paint.
        label->textChanged = 0;
        // The new text over what lies beneath, at once: no picture of the label without a text.
        CoverWithWhatLiesBeneath(window, [window](HDC target) {
            if (OrvelLabelState* shown = SlotRecord<OrvelLabelState>(window))
                PaintLabelInto(*shown, target);
        });
        label = SlotRecord<OrvelLabelState>(window);
    }
    if (label == nullptr) {
        // Without this the window would stay invalid and WM_PAINT would come again and again.
        ValidateRect(window, nullptr);
        return 0;
    }
    return PaintLabel(*label, nullptr);
}

LRESULT LabelMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        return CreateRecord(window, lParam);
    OrvelLabelState* label = SlotRecord<OrvelLabelState>(window);
    if (label == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        DiscardPostedChanges(window);
        // `label` is invalid from here on; the break leads to DefWindowProcW, which needs the
        // window alone.
        FreeRecord<OrvelLabelState>(window);
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_SETFONT:
        label->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_PAINT:
        return OnPaint(window);
    case WM_CONTROL_CHANGE:
        RunPostedChange(window, lParam);
        return 0;
    case WM_SIZE:
        // Another size can wrap the text into other lines, so the old line index would point
        // elsewhere.
        label->firstLine = 0;
        break;
    case WM_LBUTTONDOWN:
        OnPress(*label, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        break;
    case WM_LBUTTONUP:
        OnRelease(*label, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        break;
    case WM_MOUSEWHEEL:
        OnWheel(*label, GET_WHEEL_DELTA_WPARAM(wParam));
        break;
    case WM_MOUSEMOVE:
        OnMove(*label, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        break;
    case WM_CAPTURECHANGED:
        OnCaptureLost(*label, reinterpret_cast<HWND>(lParam));
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

LRESULT CALLBACK OrvelLabelWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"OrvelLabelWndProc"), window, message, wParam, lParam,
                           [&] { return LabelMessage(window, message, wParam, lParam); });
}

void RegisterOrvelLabel()
{
    RegisterControlClass(kOrvelLabelClass, OrvelLabelWndProc);
}

HWND CreateOrvelLabel(HWND parent, int id, const RECT& place, const wchar_t* text, uint32_t secondColour,
                      Argb textColour, int lineAlignment, int alignment, int fontSize, HDC drawingContext, int mode)
{
    const HWND window = CreateControlWindow(kOrvelLabelClass, text, 0, place, parent, id);
    OrvelLabelState* label = LabelRecord(window);
    // Without a record there is nothing to fill in, and the caller gets what CreateControlWindow
    // returned.
    if (label == nullptr)
        return window;
    label->textColour = textColour;
    label->secondColour = secondColour;
    label->lineAlignment = lineAlignment;
    label->alignment = alignment;
    label->fontSize = fontSize;
    label->controlId = id;
    label->drawingContext = drawingContext;
    label->mode = mode;
    label->text = text != nullptr ? text : L"";
    label->dragging = 0;
    label->firstLine = 0;
    label->dragDistance = 0.0f;
    ClearHover(*label);
    return window;
}

bool SetLabelText(HWND label, const wchar_t* text, uint32_t colour)
{
    DeliverChange(label, kOrvelLabelClass, std::make_unique<LabelTextChange>(text, colour));
    // True says just that the change was handed over: Apply may still leave it out as outdated.
    return true;
}

OrvelLabelState* LabelRecord(HWND label)
{
    return RecordOf<OrvelLabelState>(label, kOrvelLabelClass);
}

LabelState LabelStateOf(HWND label)
{
    const OrvelLabelState* record = LabelRecord(label);
    if (record == nullptr)
        return LabelState();
    return LabelState{record->text, record->textColour};
}
