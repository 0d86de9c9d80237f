#pragma once
#include <windows.h>

#include <string>
#include <utility>

// Owns one open registry key and closes it exactly once, on every way out (a hive can't be
// unloaded while a key of it is open). Not shared between threads; move it to hand it over.
class ScopedRegKey {
public:
    ScopedRegKey() = default;
    ~ScopedRegKey() { Close(); }
    ScopedRegKey(const ScopedRegKey&) = delete;
    ScopedRegKey& operator=(const ScopedRegKey&) = delete;
    ScopedRegKey(ScopedRegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    ScopedRegKey& operator=(ScopedRegKey&& other) noexcept
    {
        if (this != &other) {
            Close();
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }

    // RegOpenKeyExW of `path` under `root`; the registry's error code (the key stays closed on
    // failure).
    LONG Open(HKEY root, const std::wstring& path, REGSAM access)
    {
        Close();
        HKEY key = nullptr;
        const LONG result = RegOpenKeyExW(root, path.c_str(), 0, access, &key);
        if (result == ERROR_SUCCESS)
            key_ = key;
        return result;
    }

    HKEY Get() const { return key_; }
    bool Valid() const { return key_ != nullptr; }
    void Close()
    {
        if (key_ != nullptr)
            RegCloseKey(std::exchange(key_, nullptr));
    }

private:
    HKEY key_ = nullptr;
};
