#include "Controls/OrvelButton.h"

#include "Controls/ControlChange.h"
#include "Controls/ControlWindow.h"
#include "Controls/GdiScope.h"
#include "Controls/Notifications.h"
#include "Controls/WindowGuard.h"
#include "Controls/ControlMessages.h"

#include <windowsx.h>

namespace {

constexpr Argb kSelectedFace = 0xFF323232;

// A change of one of the button's fields, made in order with the other setter calls.
template <typename Action>
class ButtonChange final : public ControlChange {
public:
    ButtonChange(uint64_t OrvelButtonState::*order, Action action) : order_(order), action_(std::move(action)) {}
    void Apply(HWND window) override
    {
        OrvelButtonState* button = SlotRecord<OrvelButtonState>(window);
        if (button == nullptr || !TakeIfNewer(button->*order_))
            return;
        action_(*button);
        InvalidateRect(window, nullptr, FALSE);
    }

private:
    uint64_t OrvelButtonState::*order_;
    Action action_;
};

template <typename Action>
void ChangeButton(HWND window, uint64_t OrvelButtonState::*order, Action action)
{
    DeliverChange(window, kOrvelButtonClass, std::make_unique<ButtonChange<Action>>(order, std::move(action)));
}

// The press is over: no more repeat ticks until the next press.
void EndPress(OrvelButtonState& button)
{
    if (!button.held)
        return;
    button.held = 0;
    KillTimer(button.window, IDT_BUTTON_REPEAT);
    if (GetCapture() == button.window)
        ReleaseCapture();
}

void Notify(const OrvelButtonState& button, WORD code)
{
    const int own = GetDlgCtrlID(button.window);
    NotifyParent(button.window, own != 0 ? own : button.controlId, code);
}

LRESULT CreateRecord(HWND window, LPARAM lParam)
{
    if (SlotRecord<OrvelButtonState>(window) != nullptr)
        return TRUE;
    std::unique_ptr<OrvelButtonState> button = NewRecord<OrvelButtonState>(window);
    if (button == nullptr)
        return FALSE;
    button->textColour = GetSysColor(COLOR_WINDOWTEXT);
    SetTextFromCreation(window, *reinterpret_cast<const CREATESTRUCTW*>(lParam));
    StoreRecord(window, std::move(button));
    return TRUE;
}

// The corners do not belong to the button. The region belongs to the system once it is set.
void ShapeButton(HWND window)
{
    const RECT client = ClientRectOf(window);
    GdiObject<HRGN> region(CreateRoundRectRgn(0, 0, client.right, client.bottom, 10, 10));
    if (region.Get() != nullptr && SetWindowRgn(window, region.Get(), FALSE))
        region.Release();
}

LRESULT PaintButton(const OrvelButtonState& button)
{
    PaintScope paint(button.window);
    const RECT client = ClientRectOf(button.window);
    const HDC picture = button.drawingContext != nullptr ? button.drawingContext : paint.Context();
    DrawFormBackground(picture, client);
    const std::wstring caption = WindowTextOf(button.window, 400);
    DrawButtonFace(picture, client, button.selected ? kSelectedFace : button.faceColour, caption.c_str(),
                   button.hover != 0, CaptionPlace{button.alignment, button.lineAlignment}, button.disabled != 0);
    if (picture != paint.Context())
        BitBlt(paint.Context(), 0, 0, client.right, client.bottom, picture, 0, 0, SRCCOPY);
    return 0;
}

// Strictly inside: the first row and column count as outside.
bool Inside(HWND window, int x, int y)
{
    const RECT client = ClientRectOf(window);
    return client.left < x && x < client.right && client.top < y && y < client.bottom;
}

void OnMove(OrvelButtonState& button, int x, int y)
{
    if (Inside(button.window, x, y)) {
        if (button.hover)
            return;
        SetCapture(button.window);
        InvalidateRect(button.window, nullptr, FALSE);
        button.hover = 1;
        return;
    }
    // Releasing the capture ends a press under way (WM_CAPTURECHANGED).
    ReleaseCapture();
    button.hover = 0;
    InvalidateRect(button.window, nullptr, FALSE);
}

// A press outside the button reaches it only through the capture its hover took, when the pointer
// moved on to another control before that move was handled here: the press is the other control's,
// so it ends the hover and starts nothing (its release would otherwise click this button).
void OnPress(OrvelButtonState& button, int x, int y)
{
    if (!Inside(button.window, x, y)) {
        OnMove(button, x, y);
        return;
    }
    // A disabled or selected button sends nothing, so its press starts nothing.
    if (button.disabled || button.selected)
        return;
    button.repeatCounter = 0;
    SetCapture(button.window);
    button.held = 1;
    SetTimer(button.window, IDT_BUTTON_REPEAT, 200, nullptr);
}

// Only a release that ends a press on this button clicks it: the release of a press made on
// another window (a dialog closed under the pointer by its own button) lands here without one.
void OnRelease(OrvelButtonState& button)
{
    const bool pressed = button.held != 0;
    EndPress(button);
    KillTimer(button.window, IDT_BUTTON_REPEAT);
    ReleaseCapture();
    if (!pressed || button.disabled || button.selected)
        return;
    button.hover = 0;
    InvalidateRect(button.window, nullptr, FALSE);
    OutputDebugStringW(L"LBUP\n");
    Notify(button, CN_CLICK);
}

// The repeat quickens the longer the button is held: every 200 ms, then 100, 50 and 25 ms.
void AdvanceRepeat(OrvelButtonState& button)
{
    const int counter = button.repeatCounter;
    if (counter < 200) {
        button.repeatCounter += 200;
    } else if (counter < 2000) {
        SetTimer(button.window, IDT_BUTTON_REPEAT, 100, nullptr);
        button.repeatCounter += 100;
    } else if (counter < 5000) {
        SetTimer(button.window, IDT_BUTTON_REPEAT, 50, nullptr);
        button.repeatCounter += 50;
    } else if (counter < 8000) {
        SetTimer(button.window, IDT_BUTTON_REPEAT, 25, nullptr);
        button.repeatCounter += 50;
    }
}

void OnRepeatTick(OrvelButtonState& button)
{
    if (!button.held) {
        KillTimer(button.window, IDT_BUTTON_REPEAT);
        return;
    }
    if (button.disabled || button.selected)
        return;
    AdvanceRepeat(button);
    Notify(button, CN_ACTIVATE);
}

// The capture gone to another window (or to none) ends the press: a held button that the pointer
// left would otherwise repeat until its next button release, wherever that happens.
void OnCaptureLost(OrvelButtonState& button, HWND newHolder)
{
    if (newHolder == button.window)
        return;
    EndPress(button);
    if (button.hover) {
        button.hover = 0;
        InvalidateRect(button.window, nullptr, FALSE);
    }
}

LRESULT ButtonMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        return CreateRecord(window, lParam);
    OrvelButtonState* button = SlotRecord<OrvelButtonState>(window);
    if (button == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        DiscardPostedChanges(window);
        FreeRecord<OrvelButtonState>(window);
        break;
    case WM_CREATE:
        ShapeButton(window);
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_SETFONT:
        button->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_PAINT:
        return PaintButton(*button);
    case WM_CONTROL_CHANGE:
        RunPostedChange(window, lParam);
        return 0;
    case WM_MOUSEMOVE:
        OnMove(*button, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        break;
    case WM_LBUTTONDOWN:
        OnPress(*button, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        break;
    case WM_LBUTTONUP:
        OnRelease(*button);
        break;
    case WM_TIMER:
        if (wParam != IDT_BUTTON_REPEAT)
            break;
        OnRepeatTick(*button);
        return 0;
    case WM_CAPTURECHANGED:
        OnCaptureLost(*button, reinterpret_cast<HWND>(lParam));
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

LRESULT CALLBACK OrvelButtonWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"OrvelButtonWndProc"), window, message, wParam, lParam,
                           [&] { return ButtonMessage(window, message, wParam, lParam); });
}

void RegisterOrvelButton()
{
    RegisterControlClass(kOrvelButtonClass, OrvelButtonWndProc);
}

HWND CreateOrvelButton(HWND parent, int id, const RECT& place, const wchar_t* caption, Argb faceColour,
                       uint32_t textColour, HDC drawingContext)
{
    const HWND window = CreateControlWindow(kOrvelButtonClass, caption, WS_CLIPSIBLINGS, place, parent, id);
    OrvelButtonState* button = ButtonRecord(window);
    if (button == nullptr)
        return window;
    button->faceColour = faceColour;
    button->textColour = textColour;
    button->drawingContext = drawingContext;
    button->controlId = id;
    button->alignment = 1;
    button->lineAlignment = 2;
    button->selected = 0;
    button->disabled = 0;
    button->repeatCounter = 0;
    return window;
}

bool SetButtonText(HWND button, const wchar_t* text)
{
    ChangeButton(button, &OrvelButtonState::textOrder,
                 [text = std::wstring(text != nullptr ? text : L"")](OrvelButtonState& state) {
                     SetWindowTextW(state.window, text.c_str());
                 });
    return true;
}

bool SetButtonAlign(HWND button, int alignment)
{
    ChangeButton(button, &OrvelButtonState::alignOrder, [alignment](OrvelButtonState& state) {
        state.alignment = alignment;
        state.lineAlignment = 1;
    });
    return true;
}

bool SetButtonSelected(HWND button, uint8_t selected)
{
    ChangeButton(button, &OrvelButtonState::selectedOrder,
                 [selected](OrvelButtonState& state) { state.selected = selected; });
    return true;
}

bool SetButtonDisabled(HWND button, uint8_t disabled)
{
    if (!IsWindowOfClass(button, kOrvelButtonClass))
        return false;
    ChangeButton(button, &OrvelButtonState::disabledOrder, [disabled](OrvelButtonState& state) {
        state.disabled = disabled;
        if (disabled)
            EndPress(state);
    });
    return true;
}

OrvelButtonState* ButtonRecord(HWND button)
{
    return RecordOf<OrvelButtonState>(button, kOrvelButtonClass);
}

ButtonState ButtonStateOf(HWND button)
{
    const OrvelButtonState* record = ButtonRecord(button);
    if (record == nullptr)
        return ButtonState();
    return ButtonState{WindowTextOf(button, 400), record->hover != 0, record->selected != 0, record->disabled != 0,
                       record->held != 0};
}
