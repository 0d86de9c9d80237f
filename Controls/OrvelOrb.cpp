/*
 * Runs the orb window: mouse messages change the hover, press and capture flags in the window's
 * record, and painting reads them back. A pointer move lights the orb and starts a timer, which
 * polls the pointer and puts the light out once it has gone. A click is reported to the parent
 * when a press on the orb is followed by a release inside it. The setters wrap their values in a
 * change object that is delivered to the window and applied to the record there.
 */
#include "Controls/OrvelOrb.h"

#include "Controls/ControlChange.h"
#include "Controls/ControlWindow.h"
#include "Controls/GdiScope.h"
#include "Controls/Notifications.h"
#include "Controls/WindowGuard.h"
#include "Controls/ControlMessages.h"
#include "Base/Progress.h"

#include <windowsx.h>

namespace {

// Holds the values of one setter call. The caption is copied, so the caller's string need not live
// until the change is applied. A null caption means the old one stays; an empty one clears it.
class OrbChange final : public ControlChange {
public:
    OrbChange(Argb colour, Argb hoverColour, const wchar_t* caption)
        : colour_(colour), hoverColour_(hoverColour), withCaption_(caption != nullptr),
          caption_(caption != nullptr ? caption : L"")
    {
    }
    void Apply(HWND window) override
    {
        OrvelOrbState* orb = SlotRecord<OrvelOrbState>(window);
        if (orb == nullptr)
            return;
        // Colours and caption are judged apart. If a colours-only call made after a caption call
        // is applied first, the earlier change loses its colours but still brings its caption.
        if (TakeIfNewer(orb->colourOrder)) {
            orb->colour = colour_;
            orb->hoverColour = hoverColour_;
        }
        if (withCaption_ && TakeIfNewer(orb->captionOrder)) {
            orb->helpText.clear();
            SetWindowTextW(window, caption_.c_str());
        }
        // Lets the next pointer move call SetCapture again, also when neither part of the change
        // was taken.
        orb->captured = 0;
        InvalidateRect(window, nullptr, TRUE);
    }

private:
    Argb colour_;
    Argb hoverColour_;
    bool withCaption_;
    std::wstring caption_;
};

LRESULT CreateRecord(HWND window, LPARAM lParam)
{
    const auto& creation = *reinterpret_cast<const CREATESTRUCTW*>(lParam);
    std::unique_ptr<OrvelOrbState> orb = NewRecord<OrvelOrbState>(window);
    // FALSE from WM_NCCREATE makes the window creation fail, so no orb window exists without a
    // record.
    if (orb == nullptr)
        return FALSE;
    orb->colour = GetSysColor(COLOR_WINDOW);
    orb->commandId = reinterpret_cast<uint64_t>(creation.hMenu);
    SetTextFromCreation(window, creation);
    StoreRecord(window, std::move(orb));
    return TRUE;
}

LRESULT PaintOrb(const OrvelOrbState& orb)
{
    PaintScope paint(orb.window);
    const RECT client = ClientRectOf(orb.window);
    const HDC picture = orb.drawingContext != nullptr ? orb.drawingContext : paint.Context();
    DrawFormBackground(picture, client);
    // An icon replaces the whole picture, so caption and hover colour do not show while one is
    // set.
    if (orb.icon != nullptr) {
        DrawIconEx(picture, client.left, client.top, orb.icon, 32, 32, 0, nullptr, DI_NORMAL);
    } else {
        const std::wstring caption = WindowTextOf(orb.window, 400);
        DrawOrb(picture, client.left, client.top, client.right - client.left, client.bottom - client.top,
                orb.hover ? orb.hoverColour : orb.colour, caption.c_str());
    }
    // Without a drawing context the orb was painted straight on the window and there is nothing to
    // copy.
    if (picture != paint.Context())
        BitBlt(paint.Context(), 0, 0, client.right, client.bottom, picture, 0, 0, SRCCOPY);
    return 0;
}

bool InsideClient(HWND window, POINT point)
{
    // The edges count as outside: in a client 32 pixels wide, x from 1 to 31 is inside, 0 and 32
    // are not.
    const RECT client = ClientRectOf(window);
    return client.left < point.x && point.x < client.right && client.top < point.y && point.y < client.bottom;
}

// Where the pointer really is (a timer tick has no point of its own).
bool PointerInside(HWND window)
{
    POINT point = {};
    GetCursorPos(&point);
    ScreenToClient(window, &point);
    return InsideClient(window, point);
}

void TakeCapture(OrvelOrbState& orb)
{
    // The flag decides, not the real capture owner, so a flag left set keeps the orb from taking
    // the capture again.
    if (orb.captured)
        return;
    SetCapture(orb.window);
    orb.captured = 1;
}

void Unlight(OrvelOrbState& orb)
{
    // This only marks the window for painting; WM_PAINT comes later and already finds hover at 0.
    InvalidateRect(orb.window, nullptr, FALSE);
    orb.hover = 0;
}

void OnMove(OrvelOrbState& orb)
{
    TakeCapture(orb);
    InvalidateRect(orb.window, nullptr, FALSE);
    orb.hover = 1;
    // Setting a timer with the same id replaces the running one, so repeated moves restart the 100
    // ms wait and do not pile up timers.
    SetTimer(orb.window, IDT_ORB_HOVER, 100, nullptr);
    if (PointerInside(orb.window)) {
        // Also an empty help text: it clears what another control left in the status line.
        PostStatusText(orb.helpText.c_str());
    } else if (orb.captured) {
        // The flag stays set: the orb does not take the capture again until a release or a setter.
        ReleaseCapture();
        // Giving up a capture the orb holds also clears pressed through WM_CAPTURECHANGED, so
        // dragging off the orb and back does not click. The timer still runs and clears the status
        // line at its next tick.
        Unlight(orb);
    }
}

void OnTick(OrvelOrbState& orb)
{
    if (PointerInside(orb.window))
        return;
    KillTimer(orb.window, IDT_ORB_HOVER);
    PostStatusText(L"");
    Unlight(orb);
}

void OnPress(OrvelOrbState& orb)
{
    orb.pressed = 1;
    TakeCapture(orb);
    InvalidateRect(orb.window, nullptr, FALSE);
    orb.hover = 1;
}

void OnRelease(OrvelOrbState& orb, POINT point)
{
    // Read before the capture goes: losing it ends the press.
    const bool pressed = orb.pressed != 0;
    orb.pressed = 0;
    if (orb.captured) {
        ReleaseCapture();
        orb.captured = 0;
    }
    Unlight(orb);
    // Comes last: after the parent has been told, nothing here or in the caller reads the record
    // again.
    if (pressed && InsideClient(orb.window, point))
        NotifyParent(orb.window, static_cast<int>(orb.commandId), CN_ACTIVATE);
}

LRESULT OrbMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        return CreateRecord(window, lParam);
    OrvelOrbState* orb = SlotRecord<OrvelOrbState>(window);
    if (orb == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        // Changes still waiting for this window are dropped before the record they would write to
        // is freed.
        DiscardPostedChanges(window);
        FreeRecord<OrvelOrbState>(window);
        break;
    case WM_ERASEBKGND:
        // Claims the background as erased; PaintOrb fills it, which avoids a flash between erasing
        // and drawing.
        return 1;
    case WM_SETFONT:
        orb->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_PAINT:
        return PaintOrb(*orb);
    case WM_CONTROL_CHANGE:
        RunPostedChange(window, lParam);
        return 0;
    case WM_MOUSEMOVE:
        OnMove(*orb);
        break;
    case WM_TIMER:
        if (wParam == IDT_ORB_HOVER)
            OnTick(*orb);
        break;
    case WM_LBUTTONDOWN:
        OnPress(*orb);
        break;
    case WM_LBUTTONUP:
        OnRelease(*orb, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        break;
    case WM_CAPTURECHANGED:
        // The capture gone elsewhere ends a press: its release will not come here.
        if (reinterpret_cast<HWND>(lParam) != window)
            orb->pressed = 0;
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

LRESULT CALLBACK OrvelOrbWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"OrvelOrbWndProc"), window, message, wParam, lParam,
                           [&] { return OrbMessage(window, message, wParam, lParam); });
}

void RegisterOrvelOrb()
{
    RegisterControlClass(kOrvelOrbClass, OrvelOrbWndProc);
}

HWND CreateOrvelOrb(HWND parent, uint64_t commandId, const RECT& place, const wchar_t* caption, Argb colour,
                    Argb hoverColour, const wchar_t* helpText, HDC drawingContext)
{
    const HWND window = CreateControlWindow(kOrvelOrbClass, caption, 0, place, parent, 0);
    OrvelOrbState* orb = OrbRecord(window);
    if (orb == nullptr)
        return window;
    orb->colour = colour;
    orb->commandId = commandId;
    orb->hoverColour = hoverColour;
    orb->icon = nullptr;
    orb->helpText = helpText != nullptr ? helpText : L"";
    orb->drawingContext = drawingContext;
    return window;
}

bool SetOrbCaption(HWND orb, Argb colour, Argb hoverColour, const wchar_t* caption)
{
    // A null caption becomes an empty one here, because null would tell OrbChange to leave the
    // caption alone.
    const wchar_t* text = caption != nullptr ? caption : L"";
    DeliverChange(orb, kOrvelOrbClass, std::make_unique<OrbChange>(colour, hoverColour, text));
    return true;
}

bool SetOrbColours(HWND orb, Argb colour, Argb hoverColour)
{
    DeliverChange(orb, kOrvelOrbClass, std::make_unique<OrbChange>(colour, hoverColour, nullptr));
    return true;
}

OrvelOrbState* OrbRecord(HWND orb)
{
    return RecordOf<OrvelOrbState>(orb, kOrvelOrbClass);
}

OrbState OrbStateOf(HWND orb)
{
    const OrvelOrbState* record = OrbRecord(orb);
    if (record == nullptr)
        return OrbState();
    return OrbState{WindowTextOf(orb, 400), record->colour, record->hoverColour, record->helpText, record->hover != 0};
}
