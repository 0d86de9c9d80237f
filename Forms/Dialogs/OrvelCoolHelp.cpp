/*
 * Runs the floating help panel: a frame and pane from the shared floating layer, with one label
 * that displays the help text. Show works out the docked place, has Create make the windows and
 * publish their handles in g_CoolHelp, then adds the label, moves the frame and shows it whole.
 * RegisterCoolHelp has to run before that, as it registers the two window classes. Messages go
 * through the shared layer first, and what it leaves comes to FrameMessage or PaneMessage. Drag
 * steps snap the panel to the main frame, and closing takes the handles back before the windows
 * are destroyed.
 */
#include "Forms/Dialogs/OrvelCoolHelp.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Controls/ControlWindow.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelLabel.h"
#include "Controls/WindowGuard.h"
#include "Forms/Shell/MainWindow.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/PageSwitch.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

OrvelCoolHelp g_CoolHelp;
// Nonzero while the panel is docked to that edge of the main frame; set by Show and rewritten on
// each drag step.
std::atomic<uint8_t> g_HelpDockedRight{0};
std::atomic<uint8_t> g_HelpDockedTop{0};

namespace {

constexpr wchar_t kFrameClass[] = L"ORVELTRANSCH";
constexpr wchar_t kPaneClass[] = L"ORVELCH";
constexpr int kPanelWidth = 500;
// Used twice, for the gap between edge and target and for the cursor's travel once docked; 9
// pixels is within reach, 10 is not.
constexpr int kSnapReach = 10;

// FloatingRecord answers for other floating windows too, so the cast holds only for this panel's
// own frame or pane.
CoolHelpState* StateOf(HWND window)
{
    return static_cast<CoolHelpState*>(FloatingRecord(window));
}

RECT MainFrameRect()
{
    RECT place = {};
    const HWND main = g_FrameWindow.load();
    if (main == nullptr || !GetWindowRect(main, &place))
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &place, 0);
    return place;
}

// However the panel goes, the handles that name it go with it.
void ForgetWindow(HWND window)
{
    HWND expected = window;
    g_CoolHelp.pane.compare_exchange_strong(expected, nullptr);
    // A failed exchange overwrites `expected` with the stored handle, so it is set again. The
    // compare keeps a late destroy of an old panel from clearing the handles of a newer one.
    expected = window;
    g_CoolHelp.frame.compare_exchange_strong(expected, nullptr);
}

void OnActivateApp()
{
    for (const HWND window : {g_FrameWindow.load(), g_MainWindow.load()})
        if (window != nullptr && IsIconic(window))
            ShowWindow(window, SW_RESTORE);
    g_WindowHidden = 0;
}

// The wheel scrolls the help text once the label has the focus.
void FocusHelpLabel(const CoolHelpState& state)
{
    // GetFocus is null while another thread's window has the focus, so merely moving the mouse
    // over the panel doesn't take the keyboard from it.
    if (state.helpLabel != nullptr && GetActiveWindow() != state.helpLabel && GetFocus() != nullptr)
        SetFocus(state.helpLabel);
}

LRESULT FrameMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Done ahead of the shared start, which deals with the window's end and may answer the message
    // itself.
    if (message == WM_NCDESTROY)
        ForgetWindow(window);
    LRESULT answer = 0;
    auto* state = static_cast<CoolHelpState*>(FloatingFrameFirst(window, message, wParam, lParam, answer));
    if (state == nullptr)
        return answer;
    switch (message) {
    case WM_ACTIVATEAPP:
        if (wParam != 0)
            OnActivateApp();
        break;
    case WM_NCMOUSEMOVE:
        FocusHelpLabel(*state);
        break;
    case WM_CLOSE:
        // The record may be gone after this, so `state` isn't used again; returning 0 keeps
        // DefWindowProcW from destroying the window a second time.
        g_CoolHelp.Close();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TakeHelpText(CoolHelpState& state, WPARAM wParam)
{
    // The message hands over a new[] array: it is freed here on return, and a null one leaves the
    // label as it was.
    const std::unique_ptr<wchar_t[]> text(reinterpret_cast<wchar_t*>(wParam));
    if (text != nullptr)
        SetLabelText(state.helpLabel, text.get(), 0xFFF0F0F0);
    return 0;
}

LRESULT PaneMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCDESTROY)
        ForgetWindow(window);
    // A minimised or hidden panel stops here, before the shared layer sees the size. During
    // creation there is no record yet, and the message passes on untouched.
    if (message == WM_SIZE && StateOf(window) != nullptr) {
        if (wParam == SIZE_MINIMIZED || g_WindowHidden != 0)
            return 0;
        XLOG(LogLevelError, L"CoolHelpProc", L"COOLHELPDLG WM_SIZE %i,%i\n", static_cast<int>(LOWORD(lParam)),
             static_cast<int>(HIWORD(lParam)));
    }
    LRESULT answer = 0;
    auto* state = static_cast<CoolHelpState*>(FloatingPaneFirst(window, message, wParam, lParam, answer));
    if (state == nullptr)
        return answer;
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_FLOATING_MENU && HIWORD(wParam) == CN_ACTIVATE)
            OpenFloatingMenu(*state);
        else if (LOWORD(wParam) == IDC_FLOATING_EXIT && HIWORD(wParam) == CN_ACTIVATE)
            g_CoolHelp.Close();
        return 0;
    case WM_HELP_TEXT:
        return TakeHelpText(*state, wParam);
    case WM_CLOSE:
        g_CoolHelp.Close();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

// Returns how far to move one edge so that it meets its target, or 0 to leave it. With target 100,
// edge 94 and cursor 500, the anchor becomes 500 and the shift is 6. While the edge stays in
// reach, a cursor at 505 still snaps, but at 510 the panel follows the mouse freely.
int SnapAxisShift(SnapAxis& axis, int edge, int target, int cursor)
{
    if (std::abs(target - edge) >= kSnapReach) {
        axis.docked = 0;
        axis.anchor = -1;
        return 0;
    }
    // -1 means no anchor. It is taken once, where the cursor entered the reach, and kept until the
    // edge leaves it.
    if (axis.anchor == -1)
        axis.anchor = cursor;
    if (std::abs(cursor - axis.anchor) >= kSnapReach)
        return 0;
    axis.docked = 1;
    return target - edge;
}

// The axes are independent, and OffsetRect keeps the size. With the main frame's right edge at
// 1200 and an offset of 27, a left edge at 1168 moves 5 pixels to 1173.
void SnapHelpPanel(RECT& proposed, const RECT& mainFrame, POINT cursor, int offset, SnapAxis& top, SnapAxis& right)
{
    const int down = SnapAxisShift(top, proposed.top, mainFrame.top, cursor.y);
    OffsetRect(&proposed, 0, down);
    const int across = SnapAxisShift(right, proposed.left, mainFrame.right - offset, cursor.x);
    OffsetRect(&proposed, across, 0);
}

// The panel stays just above the main windows, which stay shown where they are.
void CoolHelpState::ComingForward() const
{
    // SWP_SHOWWINDOW below would bring hidden main windows back on the screen.
    if (g_WindowHidden != 0)
        return;
    constexpr UINT kQuiet = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW;
    // Each window goes directly under the panel's frame, so the second one ends up above the
    // first.
    for (const HWND window : {g_FrameWindow.load(), g_MainWindow.load()})
        if (window != nullptr)
            SetWindowPos(window, frame, 0, 0, 0, 0, kQuiet);
}

// A drag step snaps the panel to the main frame's top and right edges (the docked flags follow).
void CoolHelpState::Moving(RECT& proposed)
{
    POINT cursor = {};
    GetCursorPos(&cursor);
    SnapHelpPanel(proposed, MainFrameRect(), cursor, FrameEdgeOffset(), snapY, snapX);
    g_HelpDockedTop = snapY.docked;
    g_HelpDockedRight = snapX.docked;
}

void CoolHelpState::Layout(int frameWidth, int frameHeight)
{
    // Margins of 30 at the sides, 70 above and 80 below: a 500 x 700 frame gives a 440 x 550
    // label. Show creates the label by the same numbers, so the two must change together.
    if (helpLabel != nullptr)
        MoveWindow(helpLabel, 30, 70, frameWidth - 60, frameHeight - 150, TRUE);
}

// How far left of the main frame's right edge the panel's left edge lies. Docking and snapping
// both use it, so a docked panel is already at its snap target.
int FrameEdgeOffset()
{
    return g_Environment.xpMode != 0 ? 19 : 27;
}

// Beside the frame's right edge, unless that runs off the screen: the program's frame sits in the
// middle of a 1280-pixel screen, and the panel's close orb then lay beyond the screen's edge where
// no click reaches it. There the panel's right edge is the screen's, over the frame; it starts
// where the pages do, since above them lie the window's orbs and Exit, which it must leave free.
RECT DockedHelpPlace(const RECT& main, const RECT& desktop, int edgeOffset)
{
    // With main.right 1100 and offset 27, the panel spans 1073 to 1573 on a 1920-pixel desktop; on
    // a 1280-pixel one it falls back to 780 to 1280.
    const int beside = main.right - edgeOffset;
    if (beside + kPanelWidth <= desktop.right)
        return RECT{beside, main.top, beside + kPanelWidth, main.bottom};
    // On a desktop narrower than the panel the left edge wins and the right side runs off.
    const int left = std::max(static_cast<int>(desktop.left), static_cast<int>(desktop.right) - kPanelWidth);
    return RECT{left, main.top + kPagesTop, left + kPanelWidth, main.bottom};
}

void PlaceDockedHelpPanel(const RECT& main)
{
    const HWND frame = g_CoolHelp.frame.load();
    if (frame == nullptr)
        return;
    const RECT place = DockedHelpPlace(main, ShellDesktopRect(), FrameEdgeOffset());
    // The recorded size is the panel's least: it must allow the new one first.
    if (CoolHelpState* state = StateOf(frame)) {
        state->width = place.right - place.left;
        state->height = place.bottom - place.top;
    }
    SetWindowPos(frame, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK CoolHelpTransProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"CoolHelpTransProc"), window, message, wParam, lParam,
                           [&] { return FrameMessage(window, message, wParam, lParam); });
}

LRESULT CALLBACK CoolHelpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"CoolHelpProc"), window, message, wParam, lParam,
                           [&] { return PaneMessage(window, message, wParam, lParam); });
}

void RegisterCoolHelp()
{
    RegisterFloatingClasses(kFrameClass, CoolHelpTransProc, kPaneClass, CoolHelpProc);
}

std::shared_ptr<CoolHelpState> OrvelCoolHelp::Create(int height)
{
    const RECT main = MainFrameRect();
    auto state = std::make_shared<CoolHelpState>();
    FloatingLayout layout;
    layout.frameClass = kFrameClass;
    layout.paneClass = kPaneClass;
    // `place` holds width and height in its last two fields, not right and bottom. This centred
    // position is provisional: Show moves the frame before anything is visible.
    layout.place = RECT{main.left + (main.right - main.left - kPanelWidth) / 2,
                      main.top + (main.bottom - height - main.top) / 2, kPanelWidth, height};
    layout.topmost = false;
    layout.captionText = L"Orvel Help";
    layout.closeColour = 0xFF5A5A5A;
    layout.closeHover = 0xFF828282;
    layout.closeX = 460;
    layout.closeHelp = L"Close Orvel Backup Help";
    layout.menuHelp = L"Orvel Backup Help System Menu";
    if (!CreateFloatingWindows(state, layout)) {
        XLOG(LogLevelError, L"OrvelCoolHelp::Create", L"Failed creating main window\n");
        // The state is never null; callers tell failure by its null window handles.
        return state;
    }
    pane = state->pane;
    frame = state->frame;
    FollowFloatingFrame(*state);
    return state;
}

void OrvelCoolHelp::Show(const wchar_t* text)
{
    (void)text;
    const RECT main = MainFrameRect();
    const RECT place = DockedHelpPlace(main, ShellDesktopRect(), FrameEdgeOffset());
    // The full height of the main frame when beside it, less kPagesTop when laid over it.
    const int height = place.bottom - place.top;
    const std::shared_ptr<CoolHelpState> state = Create(height);
    state->width = kPanelWidth;
    state->height = height;
    state->kind = 0;
    state->resizable = true;
    state->snapX.docked = 1;
    state->snapY.docked = 1;
    g_HelpDockedRight = 1;
    g_HelpDockedTop = 1;
    if (state->pane == nullptr || state->frame == nullptr)
        return;
    state->helpLabel = CreateOrvelLabel(state->pane, IDC_FLOATING_MENU, RECT{30, 70, 440, height - 150},
                                        CurrentHelpText().c_str(), 0, 0xFFF0F0F0, 0, 0, 12,
                                        state->panePicture.context, LABEL_MARKUP);
    MoveWindow(state->frame, place.left, place.top, kPanelWidth, height, TRUE);
    ShowFloatingWindows(*state);
}

void OrvelCoolHelp::Close()
{
    // Taking the handles out first makes a repeated Close, or the WM_NCDESTROY that follows, find
    // nothing left to do.
    const HWND oldPane = pane.exchange(nullptr);
    const HWND oldFrame = frame.exchange(nullptr);
    FloatingWindow* state = FloatingRecord(oldFrame != nullptr ? oldFrame : oldPane);
    if (state != nullptr) {
        // Cleared before completing, since the windows' reference to the record may be the last
        // one.
        static_cast<CoolHelpState*>(state)->text.clear();
        CompleteFloating(*state, FLOATING_CANCEL);
        return;
    }
    if (oldPane != nullptr)
        DestroyWindow(oldPane);
    if (oldFrame != nullptr)
        DestroyWindow(oldFrame);
}

std::wstring CoolHelpPaneText()
{
    // Reads what the label displays now, not the record's own `text`; empty when no panel is open.
    const CoolHelpState* state = StateOf(g_CoolHelp.pane.load());
    if (state == nullptr)
        return L"";
    return LabelStateOf(state->helpLabel).text;
}
