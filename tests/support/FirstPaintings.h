#pragma once
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

// Whether the display shows `window` (a top-level window) at all: it is shown and, when layered, has
// its layered look. Windows documents that a layered window is not shown until it was given one
// (SetLayeredWindowAttributes), and Wine maps it on the display only then.
bool OnDisplay(HWND window);

// Watches, on the calling thread, the first painting of every floating window's frame, pane and
// control of the pane made from then on, and notes whether the pair was on the display (OnDisplay of
// its frame or pane) at that moment: a part painted first while the pair showed was seen being built.
// Read from any thread while the pair is open.
class FirstPaintings {
public:
    FirstPaintings();
    ~FirstPaintings();
    FirstPaintings(const FirstPaintings&) = delete;
    FirstPaintings& operator=(const FirstPaintings&) = delete;

    // The parts of the pair of `pane` (its frame, the pane, each shown control of it) that the display
    // may have shown before they were painted: "never painted" or "first painted on the display",
    // with the part's class and text. Empty when the pair reached the display whole.
    std::vector<std::string> NotWholeWhenShown(HWND pane) const;

    // Called by the thread's hooks.
    void Note(HWND window);

private:
    struct Painting {
        HWND window;
        bool onDisplay;
    };

    const Painting* Find(HWND window) const;

    mutable std::mutex lock_;
    std::vector<Painting> paintings_;
    HHOOK sent_ = nullptr;
    HHOOK taken_ = nullptr;
};
