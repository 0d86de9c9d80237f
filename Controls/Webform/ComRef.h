#pragma once
#include <unknwn.h>

#include <utility>

// Holds one COM reference and releases it exactly once, on every way out. Not shared between
// threads.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller already holds.
    explicit ComRef(T* held) : pointer_(held) {}
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : pointer_(other.Detach()) {}

    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // The slot an out-parameter fills; what was held is released first.
    T** Put()
    {
        Reset();
        return &pointer_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    // Gives the reference up without releasing it.
    T* Detach() { return std::exchange(pointer_, nullptr); }
    void Reset()
    {
        if (T* held = std::exchange(pointer_, nullptr))
            held->Release();
    }

private:
    T* pointer_ = nullptr;
};
