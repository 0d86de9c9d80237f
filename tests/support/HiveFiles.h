#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "Base/Privileges.h"
#include "Base/RegistryKey.h"

// Hive files for the registry tests, made and read with the system's own calls (never the layer
// under test). Saving and loading need the backup and restore privileges, which these enable.

// A key of HKLM that the test owns, deleted with everything below it when the scope ends.
class ScratchKey {
public:
    explicit ScratchKey(std::wstring path) : path_(std::move(path))
    {
        enableprivs();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, path_.c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, path_.c_str());
    }
    ~ScratchKey()
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, path_.c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, path_.c_str());
    }
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

inline LONG SetDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value)
{
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    result = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return result;
}

inline LONG SetBytes(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type,
                     const std::vector<BYTE>& bytes)
{
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    result = RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
    return result;
}

// The value's bytes; false when it can't be read.
inline bool ReadBytes(HKEY root, const std::wstring& path, const wchar_t* name, std::vector<BYTE>& bytes)
{
    ScopedRegKey key;
    if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return false;
    bytes.assign(size, 0);
    return RegQueryValueExW(key.Get(), name, nullptr, nullptr, bytes.data(), &size) == ERROR_SUCCESS;
}

inline bool ReadDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD& value)
{
    std::vector<BYTE> bytes;
    if (!ReadBytes(root, path, name, bytes) || bytes.size() != sizeof value)
        return false;
    value = *reinterpret_cast<const DWORD*>(bytes.data());
    return true;
}

inline bool KeyExists(HKEY root, const std::wstring& path)
{
    ScopedRegKey key;
    return key.Open(root, path, KEY_READ) == ERROR_SUCCESS;
}

// Builds a key tree with `fill` (given the scratch key's path under HKLM) and saves it as the hive
// file `file` (replacing any earlier file). False when the tree or the file could not be made.
inline bool MakeHiveFile(const std::wstring& file, const std::function<void(const std::wstring& path)>& fill)
{
    const ScratchKey scratch(L"OrvelTestHiveSource");
    fill(scratch.Path());
    ScopedRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, scratch.Path(), KEY_READ) != ERROR_SUCCESS)
        return false;
    DeleteFileW(file.c_str());
    return RegSaveKeyExW(key.Get(), file.c_str(), nullptr, REG_LATEST_FORMAT) == ERROR_SUCCESS;
}

// A hive file loaded under HKLM for reading, unloaded again when the scope ends.
class LoadedHive {
public:
    LoadedHive(std::wstring name, const std::wstring& file) : name_(std::move(name))
    {
        enableprivs();
        result_ = RegLoadKeyW(HKEY_LOCAL_MACHINE, name_.c_str(), file.c_str());
    }
    ~LoadedHive()
    {
        if (result_ == ERROR_SUCCESS)
            RegUnLoadKeyW(HKEY_LOCAL_MACHINE, name_.c_str());
    }
    LoadedHive(const LoadedHive&) = delete;
    LoadedHive& operator=(const LoadedHive&) = delete;

    LONG Result() const { return result_; }
    // The path of a key inside the hive, under HKLM.
    std::wstring Path(const std::wstring& inside = std::wstring()) const
    {
        return inside.empty() ? name_ : name_ + L"\\" + inside;
    }

private:
    std::wstring name_;
    LONG result_;
};
