#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Controls/Painters.h"
#include "Base/ScopedHandle.h"

// The floating windows of the program (the choose dialogs, the side help panel, the drive tools):
// a translucent, shaped frame with a dark fill and, on top of it, a colour-keyed pane of the same
// size that carries the controls, the "X" and "O" orbs and the caption. This layer holds what
// they share: the frame's picture, shape, hit test, size limits and the pane following it, the
// pane's see-through background, creation and centring, the per-window completion and the modal
// wait, and the count of open modal windows that keeps the main windows disabled.

// An off-screen picture: a memory context and the bitmap it holds. Owned by one window's record
// and used on that window's thread only.
struct FloatingPicture {
    HDC context = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ first = nullptr;

    // Makes the context (compatible with the window); false when none could be made.
    bool Make(HWND window);
    // A fresh bitmap of width x height; the old one is deleted. Nothing for an empty size.
    void Size(HWND window, int width, int height);
    void Free();
};

// The results a floating window completes with.
enum FloatingResult : int32_t { FLOATING_CANCEL = 0, FLOATING_OK = 1, FLOATING_SECOND = 2 };

// What every floating window owns. Shared between its opener and its frame window (the frame's
// slot holds a reference until the frame is gone), so the opener reads the result after the windows
// went and frees it with its last reference. The windows, the pictures and the control handles
// are the owning thread's; the result and the cancel request are atomic, the completion event may
// be waited for anywhere.
struct FloatingWindow {
    virtual ~FloatingWindow();
    // Places the kind's controls for the frame's window size W x H (after the pane followed it).
    virtual void Layout(int frameWidth, int frameHeight) { (void)frameWidth, (void)frameHeight; }
    // A drag step of the frame (WM_MOVING): the kind may change the proposed rectangle before the
    // pane follows it.
    virtual void Moving(RECT& proposed) { (void)proposed; }
    // The kind's own placement as the window comes forward, before its frame and pane are raised.
    virtual void ComingForward() const {}

    int32_t kind = 0;
    // Signalled once, when the window completes; made when the window is created.
    ScopedHandle completion;
    std::atomic<int32_t> result{FLOATING_CANCEL};
    std::atomic<int32_t> cancelRequested{0};
    // The recorded size: the frame can't be made smaller, and maximising gives exactly this.
    int32_t width = 0;
    int32_t height = 0;
    // Draws the size grip and sizes from the bottom-right corner.
    bool resizable = true;
    // Counts among the modal windows while it is open.
    bool modal = false;
    // A close command (and WM_CLOSE) only asks to cancel; the owner closes it.
    bool ownerCloses = false;
    std::atomic<bool> completed{false};
    std::atomic<bool> counted{false};
    // Shown once its opener made its controls and texts: never seen without what it says.
    bool shown = false;
    // The frame's size the controls were last placed for: the opener places them for the size the
    // window is made with, and only another size (a resize by the person) lays them out again.
    SIZE laidOut = {};

    HWND pane = nullptr;
    HWND frame = nullptr;
    DWORD thread = 0;
    FloatingPicture panePicture;
    FloatingPicture framePicture;
    HWND caption = nullptr;
    HWND closeOrb = nullptr;
    HWND menuOrb = nullptr;
};

// How a floating window looks and where it goes.
struct FloatingLayout {
    const wchar_t* frameClass = nullptr;
    const wchar_t* paneClass = nullptr;
    RECT place = {}; // left, top, width, height on the screen
    bool topmost = true;
    const wchar_t* captionText = L"Orvel Backup";
    Argb closeColour = 0xFF3C3C3C;
    Argb closeHover = 0xFF646464;
    int closeX = 0; // the close orb's left edge on the pane
    const wchar_t* closeHelp = L"";
    const wchar_t* menuHelp = L"";
};

// Commands of the orbs every floating window carries.
constexpr int IDC_FLOATING_MENU = 153;
constexpr int IDC_FLOATING_EXIT = 155;

// Registers a frame class and a pane class: horizontal and vertical redraw, the program's icon
// (resource 2), the arrow cursor, one pointer-sized slot.
void RegisterFloatingClasses(const wchar_t* frameClass, WNDPROC frameProc, const wchar_t* paneClass,
                             WNDPROC paneProc);

// Where a window of width x height goes: centred on the main frame; with no frame, or a minimised
// or hidden one, centred on the desktop's work area.
POINT FloatingCentre(int width, int height);
// Centred on `outer` (left, top, right, bottom), in integer division.
POINT CentreIn(const RECT& outer, int width, int height);

// What waits to be painted of the main window (on the calling thread) and of the frame painted and
// handed to the display at once: Wine hands a window's new picture to the display only when its
// thread next takes messages, and a thread that went on to seconds of work (a login after the
// answer) left the old picture on the screen until then.
void ShowMainWindowChanges();

// Creates the frame and the pane of `state` as `layout` says, layered but without their layered look
// (the display has nothing of them until ShowFloatingWindows), and adds the two orbs and the caption.
// The state is the frames' from then on as well. False when the pane does not exist (what was made
// is destroyed, the state completed with CANCEL).
bool CreateFloatingWindows(const std::shared_ptr<FloatingWindow>& state, const FloatingLayout& layout);
// Shows the frame and the pane whole, in one step for the display (ShowFramePairWhole): the pane's
// see-through colour and the frame's opacity come with it. Then brings them forward
// (BringFloatingForward).
void ShowFloatingWindows(const FloatingWindow& state);
// The window comes forward (its frame, then its pane over it; the kind's placement first) and its
// pane takes the activation; then the open modal windows come forward over it, unless it is the
// last one opened. What a frame's activation is handed on to (Forms/Shell/FramePair.h). On the
// window's thread.
void BringFloatingForward(const FloatingWindow& state);
// Opens a modal window of the state's recorded width and height, topmost and centred where
// FloatingCentre says, its close orb 40 pixels from the right edge; the rest as `layout` says.
// Counted among the modal windows, and not yet shown: the opener adds its controls and texts, and
// the modal wait (or PresentFloating) shows it whole. False (logged under `opener`) when it could
// not be made, the state then completed with CANCEL.
bool OpenModalFloating(const std::shared_ptr<FloatingWindow>& state, FloatingLayout layout, const wchar_t* opener);
// Shows a window opened by OpenModalFloating, once; nothing for one that completed.
void PresentFloating(FloatingWindow& state);
// Moves the pane onto the frame, less the frame's shadow edges.
void FollowFloatingFrame(const FloatingWindow& state);

// The record of a frame or pane made by this layer (on its thread); null otherwise.
FloatingWindow* FloatingRecord(HWND window);

// The start every frame's (or pane's) window procedure shares: the window's creation and end, and,
// while its record is there, the layer's own handling of the message. Returns the record when the
// message is the kind's to handle; null when it was answered here, with `answer` (a message that
// comes after the record went gets DefWindowProc's answer; a posted text it carries is freed).
// A modal window destroyed before it completed completes with CANCEL.
FloatingWindow* FloatingFrameFirst(HWND frame, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer);
FloatingWindow* FloatingPaneFirst(HWND pane, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer);

// Opens the frame's system menu (SC_KEYMENU with a blank), its pane activated first.
void OpenFloatingMenu(const FloatingWindow& state);

// Ends the window: records the result, destroys the pane and the frame, lets the main windows come
// back when it was the last modal one and signals the completion. Only the first completion counts.
// On the window's thread.
void CompleteFloating(FloatingWindow& state, int32_t result);
// An answer the person gave in the window (a button, the close orb): the windows leave the screen
// at once, then complete as above. On the windows' thread.
void AnswerFloating(FloatingWindow& state, int32_t result);

// Counts the window among the modal ones: the main windows are disabled while any is open.
void CountModal(FloatingWindow& state);
// The number of modal floating windows open now.
int OpenModalWindows();
// The open modal windows come to the front again, the earliest opened first, so that the last one
// opened lies over all, each pane over its frame (BringFloatingForward; a window of another thread
// is told to, and comes forward when its thread next takes messages). For the main windows and the
// side help panel, which another activation raised over them.
void BringModalWindowsForward();
// The main frame's side of WM_FLOATING_MODAL (posted when the count changed on another thread,
// its wParam `takeActivation`): enables or disables the main windows as the count says; with
// `takeActivation` (a modal window in front was closed) and none left open, the main window
// becomes the active window again.
void ApplyModalCount(bool takeActivation = false);

// The modal wait: shows the window (PresentFloating), then dispatches everything queued for the
// calling thread whenever messages arrive, until the completion is signalled. A WM_QUIT met here completes the window with CANCEL and is
// posted again. Returns the result.
int32_t WaitForFloating(FloatingWindow& state);

// The frame's layout rules, as numbers: the hit test of a point of the client area (window
// coordinates relative to the frame's rectangle) and the size limits.
LRESULT FloatingHitTest(const RECT& frame, POINT screen, bool resizable);
void FloatingSizeLimits(MINMAXINFO& limits, int width, int height, bool recorded);
