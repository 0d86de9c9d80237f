#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the custom controls' tests share: windows on the test display, a drawing context whose
// pixels can be read, message pumps, and the Linux tools that move the pointer and take pictures.

// A memory device context holding a 32-bit top-down bitmap whose pixels can be read.
class PixelCanvas {
public:
    PixelCanvas(int width, int height);
    ~PixelCanvas();
    PixelCanvas(const PixelCanvas&) = delete;
    PixelCanvas& operator=(const PixelCanvas&) = delete;

    HDC Context() const { return context_; }
    // 0xRRGGBB at (x, y); 0 outside.
    uint32_t Pixel(int x, int y) const;
    void Fill(uint32_t rgb);

    const int width;
    const int height;

private:
    HDC context_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    uint32_t* bits_ = nullptr;
};

// The canvas is the shared drawing context while this lives (controls take it when made).
class SharedContextScope {
public:
    explicit SharedContextScope(HDC context);
    ~SharedContextScope();
    SharedContextScope(const SharedContextScope&) = delete;
    SharedContextScope& operator=(const SharedContextScope&) = delete;

private:
    HDC previous_;
};

// Registers the button, label, orb, progress bar, tree, list and split classes.
void RegisterControlClasses();

// Registers a window class of the test's own (the arrow pointer, no background brush).
void RegisterHarnessClass(const wchar_t* name, WNDPROC procedure);

struct Command {
    int id;
    int code;
    HWND from;
    bool operator==(const Command& other) const { return id == other.id && code == other.code && from == other.from; }
};

// A visible, topmost top-level window at a fixed place on the screen that holds the controls under
// test and records the WM_COMMANDs they send it. Its children go with it; the window itself stays
// for the next test.
class TestParent {
public:
    // `place` holds x, y, width and height on the screen.
    explicit TestParent(RECT place = RECT{100, 100, 640, 480});
    ~TestParent();
    TestParent(const TestParent&) = delete;
    TestParent& operator=(const TestParent&) = delete;

    std::vector<Command>& Commands();
    int CountCommands(int code) const;

    HWND window = nullptr;
};

// A stand-in frame window (g_FrameWindow while it lives) that keeps the status texts posted to it.
class StatusFrame {
public:
    StatusFrame();
    ~StatusFrame();
    StatusFrame(const StatusFrame&) = delete;
    StatusFrame& operator=(const StatusFrame&) = delete;

    std::vector<std::wstring>& Texts();

    HWND window = nullptr;
};

void Pump();
void PumpFor(DWORD milliseconds);
// Pumps until `done` answers true; false when it did not within the time.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000);

// The colour on the display at a point of a window's client area (0xRRGGBB).
uint32_t WindowPixel(HWND window, int x, int y);
// A point of a window's client area on the screen.
POINT ScreenPointOf(HWND window, int x, int y);

// A point of a window's client area and whether the window's shape (its window region) holds it.
struct ShapeProbe {
    const char* what;
    int x;
    int y;
    bool inside;
};
// Checks each probe against the window's region (a failure names the probe); fails when the window
// has no region.
void ExpectWindowShape(HWND window, const std::vector<ShapeProbe>& probes);

// Starts a program of the Linux side (xdotool, ImageMagick's import) by its absolute path with
// the arguments given; Wine can't wait for it, so callers wait for its effect. False when it could
// not be started.
bool StartLinuxProgram(const std::wstring& program, const std::wstring& arguments);
// Moves the display's pointer to `at` (screen coordinates) and returns once the display has it
// there; false when it did not arrive within the time. A click sent by a second xdotool after one
// that moves the pointer can otherwise run first on a loaded machine (each is a process of its own,
// which Wine can't wait for), and press wherever the pointer was.
bool MovePointerTo(POINT at, DWORD timeoutMs = 10000);
// Whether the display puts the window of `control` under its pointer within the time, as a person
// sees it there. A window shown moments ago is on the screen only once its thread drew it and
// handed the picture over: until then the display has whatever lay below (a layered window takes
// its shape from its picture), and a press at that point goes there.
bool PointerReaches(HWND control, DWORD timeoutMs = 30000);
// Saves a picture of the whole display as `fileName` (PNG) in the working folder; true when the
// file appeared and stopped growing within the time.
bool SaveScreenshot(const std::wstring& fileName, DWORD timeoutMs = 20000);
