#pragma once
#include <windows.h>

#include <utility>

// Small owners of GDI resources, so that a paint that throws still gives back what it took.

// A GDI object (brush, pen, region, bitmap, font) deleted at the end of its owner's life.
template <typename Handle>
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(Handle handle) : handle_(handle) {}
    ~GdiObject()
    {
        if (handle_ != nullptr)
            DeleteObject(handle_);
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    GdiObject(GdiObject&& other) noexcept : handle_(other.Release()) {}

    Handle Get() const { return handle_; }
    // Gives the object up: someone else (the system, for a window region) deletes it now.
    Handle Release() { return std::exchange(handle_, nullptr); }

private:
    Handle handle_ = nullptr;
};

// An object selected into a device context; the one it replaced is selected back at the end.
class SelectionScope {
public:
    SelectionScope(HDC context, HGDIOBJ object) : context_(context), previous_(SelectObject(context, object)) {}
    ~SelectionScope()
    {
        if (previous_ != nullptr && previous_ != HGDI_ERROR)
            SelectObject(context_, previous_);
    }
    SelectionScope(const SelectionScope&) = delete;
    SelectionScope& operator=(const SelectionScope&) = delete;

private:
    HDC context_;
    HGDIOBJ previous_;
};

// BeginPaint ... EndPaint.
class PaintScope {
public:
    explicit PaintScope(HWND window) : window_(window) { context_ = BeginPaint(window, &paint_); }
    ~PaintScope() { EndPaint(window_, &paint_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;

    HDC Context() const { return context_; }
    const RECT& Area() const { return paint_.rcPaint; }

private:
    HWND window_;
    PAINTSTRUCT paint_ = {};
    HDC context_ = nullptr;
};

// GetDC ... ReleaseDC.
class WindowContext {
public:
    explicit WindowContext(HWND window) : window_(window), context_(GetDC(window)) {}
    ~WindowContext()
    {
        if (context_ != nullptr)
            ReleaseDC(window_, context_);
    }
    WindowContext(const WindowContext&) = delete;
    WindowContext& operator=(const WindowContext&) = delete;

    HDC Get() const { return context_; }

private:
    HWND window_;
    HDC context_;
};
