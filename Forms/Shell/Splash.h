#pragma once
#include <windows.h>

#include <string>

// The borderless rounded window the start-up worker shows while it works: the splash picture, the
// word "BACKUP", a notice line, the current start-up step and a progress bar. It belongs to the
// worker, which has no message loop: it gets its first paint while it is created, and the worker
// repaints the status strip and steps the bar directly.

struct SplashWindow {
    HWND window = nullptr;
    HWND bar = nullptr;
    std::wstring title;
    std::wstring className;
    std::wstring notice;
    // One of the fixed start-up texts.
    const wchar_t* status = L"Loading...";
    // The picture as a GDI bitmap, made at the first paint and freed with the window.
    HBITMAP picture = nullptr;
    bool pictureTried = false;
};
// Used by the thread that creates the splash only.
extern SplashWindow g_Splash;

// Creates and shows the splash on the calling thread (a failed creation shows a message box and
// leaves the window null).
void CreateSplash();
// Repaints the status strip with the current status text; on the splash's own thread.
void PaintSplashStatus(HWND splash);
// The paint handler.
void SplashPaint();
// Destroys the splash and what it holds; on the thread that created it (no other thread can).
void DestroySplash();

LRESULT CALLBACK SplashProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
