#pragma once
#include <windows.h>

#include <utility>

// Owns one Windows handle and closes it exactly once, on every way out. `Closer` names the
// function that handle's kind needs (CloseHandle for kernel objects, FindClose for listings).
// Both null and INVALID_HANDLE_VALUE mean "none": the platform returns one or the other on
// failure depending on the call. Not shared between threads; move it to hand it over.
template <typename Closer>
class BasicScopedHandle {
public:
    BasicScopedHandle() = default;
    explicit BasicScopedHandle(HANDLE handle) : handle_(handle) {}
    ~BasicScopedHandle() { Reset(); }
    BasicScopedHandle(const BasicScopedHandle&) = delete;
    BasicScopedHandle& operator=(const BasicScopedHandle&) = delete;
    BasicScopedHandle(BasicScopedHandle&& other) noexcept : handle_(other.Release()) {}
    BasicScopedHandle& operator=(BasicScopedHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return Valid(); }
    // Gives the handle up without closing it.
    HANDLE Release() { return std::exchange(handle_, nullptr); }
    // Closes the handle now; false when the system reports the close failed (a file's last
    // buffered writes may then be lost). True when there was nothing to close.
    bool Close()
    {
        const bool closed = !Valid() || Closer::Close(handle_);
        handle_ = nullptr;
        return closed;
    }
    // Closes the handle held (if any) and takes `handle`.
    void Reset(HANDLE handle = nullptr)
    {
        if (Valid())
            Closer::Close(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

struct KernelHandleCloser {
    static bool Close(HANDLE handle) { return CloseHandle(handle) != FALSE; }
};
struct FindHandleCloser {
    static bool Close(HANDLE handle) { return FindClose(handle) != FALSE; }
};

// Files, events, tokens, threads, processes, mappings.
using ScopedHandle = BasicScopedHandle<KernelHandleCloser>;
// FindFirstFileW listings.
using ScopedFindHandle = BasicScopedHandle<FindHandleCloser>;

// An auto-reset event, unsignalled, unnamed; invalid when the system could not make one.
inline ScopedHandle MakeAutoResetEvent()
{
    return ScopedHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}
