#include "Forms/Shell/FramePair.h"

#include "Platform/SeeThroughShape.h"

namespace {

// The frame being raised on this thread (RaiseFramePair): its activation and focus are its own for
// that moment, so that the display raises it.
thread_local HWND t_Raising = nullptr;

// A press on the frame (a drag's start, the sizing corner, a second press read as a double click):
// the pane takes the activation unless it has it already (a control of it keeps the focus), and the
// press does what the frame is there for. A press on the caption would otherwise activate the frame
// itself before it moves it, and a double click on it would maximise the window to the screen's
// corner.
LRESULT OnPress(HWND frame, HWND pane, FrameHandOn handOn, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (pane == nullptr || GetForegroundWindow() != pane)
        handOn(frame);
    if (wParam == HTCAPTION) {
        if (message == WM_NCLBUTTONDOWN)
            SendMessageW(frame, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
        return 0;
    }
    return DefWindowProcW(frame, message, wParam, lParam);
}

} // namespace

bool FramePairMessage(HWND frame, HWND pane, FrameHandOn handOn, UINT message, WPARAM wParam, LPARAM lParam,
                      LRESULT& answer)
{
    answer = 0;
    if (frame == t_Raising)
        return false;
    switch (message) {
    case WM_MOUSEACTIVATE:
        // The press itself comes next (WM_NCLBUTTONDOWN) and hands the activation on.
        answer = MA_NOACTIVATE;
        return true;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
        answer = OnPress(frame, pane, handOn, message, wParam, lParam);
        return true;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE)
            return false;
        handOn(frame);
        // Only when nothing took it (the pane is not shown): the frame then keeps what it was given.
        if (GetActiveWindow() == frame)
            answer = DefWindowProcW(frame, message, wParam, lParam);
        return true;
    case WM_SETFOCUS:
        // Given to the frame by a call: the display has raised it already, and the pane coming
        // forward puts it back under the pane.
        handOn(frame);
        return true;
    }
    return false;
}

// A change of the z-order did not raise a frame that lay under its own pane (it did not become the
// first window), so the frame takes the activation and the focus for a moment, and the pane then
// takes them from it, on the same thread, before anything is drawn or read.
void RaiseFramePair(HWND frame, HWND pane)
{
    if (frame == nullptr || pane == nullptr || !IsWindowVisible(frame) || !IsWindowVisible(pane))
        return;
    t_Raising = frame;
    SetForegroundWindow(frame);
    SetActiveWindow(frame);
    t_Raising = nullptr;
    SetForegroundWindow(pane);
    SetActiveWindow(pane);
}

void ShapeFrameBeforeShown(HWND frame)
{
    RECT client = {};
    if (frame == nullptr || IsWindowVisible(frame) || !GetClientRect(frame, &client))
        return;
    SendMessageW(frame, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
}

namespace {

// Wine hands a window's picture to the display only where it was drawn since it last handed it over,
// and it hands over every window's picture as a paint ends once the thread has not looked at its
// messages for a twentieth of a second: on a busy machine, what the pair painted off the display
// counted as handed over already, and a part reached the display only when the display asked for it
// again (a tenth of a second later: the pane's controls were seen over the page, the frame missing).
// The window's picture copied onto itself counts as drawn anew, all of it, and changes nothing.
void MarkPictureDrawn(HWND window)
{
    RECT place = {};
    if (!GetWindowRect(window, &place))
        return;
    const HDC context = GetDCEx(window, nullptr, DCX_WINDOW | DCX_CACHE);
    if (context == nullptr)
        return;
    BitBlt(context, 0, 0, place.right - place.left, place.bottom - place.top, context, 0, 0, SRCCOPY);
    ReleaseDC(window, context);
}

} // namespace

void ShowFramePairWhole(HWND frame, HWND pane, BYTE frameOpacity, COLORREF paneKey)
{
    if (frame == nullptr || pane == nullptr)
        return;
    ShowWindow(frame, SW_SHOWNA);
    ShowWindow(pane, SW_SHOWNA);
    for (const HWND window : {frame, pane})
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // The pane first: its shape is then the display's before the frame beneath it shows, which would
    // otherwise be seen through a pane not yet shaped by its picture. Until the pictures are handed
    // over, the display shows what it showed there before.
    SetLayeredWindowAttributes(pane, paneKey, 0, LWA_COLORKEY);
    SetLayeredWindowAttributes(frame, 0, frameOpacity, LWA_ALPHA);
    MarkPictureDrawn(frame);
    MarkPictureDrawn(pane);
    HandWindowPicturesToDisplay();
}
