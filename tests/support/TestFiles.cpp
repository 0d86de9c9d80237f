/*
 * Gives tests small helpers for files, folders, drive letters and CR LF text over the Win32 API.
 * Failures show as an empty result or false, or go unreported in helpers that return nothing.
 * MakeScratchDir builds on CurrentDirectory and RemoveTree, and RemoveTree walks folders through
 * ListNames. CurrentDirectoryScope changes a setting of the whole process, so relative paths and
 * scratch folders on other threads move with it.
 */
#include "tests/support/TestFiles.h"

#include "Base/ScopedHandle.h"

#include <windows.h>

#include <algorithm>

std::wstring CurrentDirectory()
{
    wchar_t buffer[2000] = {};
    const DWORD length = GetCurrentDirectoryW(2000, buffer);
    // When the buffer is too small the call returns the size it needs, not a length, so 2000 or
    // more gives an empty string, as a failure (0) does.
    return std::wstring(buffer, length < 2000 ? length : 0);
}

void RemoveTree(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // The names are collected and the search handle closed before anything is deleted.
        // Children go first because RemoveDirectoryW takes only an empty folder.
        for (const std::wstring& name : ListNames(path)) {
            if (name != L"." && name != L"..")
                RemoveTree(path + L"\\" + name);
        }
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        RemoveDirectoryW(path.c_str());
    } else {
        // A read-only file can't be deleted, so its attributes are reset first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

std::wstring UnusedDriveLetter()
{
    const DWORD shown = GetLogicalDrives();
    for (wchar_t letter = L'Z'; letter >= L'D'; --letter) {
        // Bit 0 stands for A, so Z is bit 25. The search stops at D, and an empty string means
        // that D to Z are all taken.
        if ((shown & (1u << (letter - L'A'))) == 0)
            return std::wstring(1, letter) + L":";
    }
    return std::wstring();
}

std::wstring MakeScratchDir(const std::wstring& name)
{
    const std::wstring path = CurrentDirectory() + L"\\" + name;
    RemoveTree(path);
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

std::string ReadFileBytes(const std::wstring& path)
{
    const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return {};
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file.Get(), buffer, sizeof(buffer), &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    // Share mode 0 makes this fail while another handle has the file open; CREATE_ALWAYS drops
    // earlier contents.
    const ScopedHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> ListNames(const std::wstring& folder, const std::wstring& pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> SplitCrLf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            // Text after the last CR LF counts as a line only if there is some: "a\r\n\r\nb" gives
            // "a", "" and "b", but "a\r\n" gives just "a".
            if (start < text.size())
                lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

// The old directory is saved before the body changes it, so nested scopes must end in reverse
// order.
CurrentDirectoryScope::CurrentDirectoryScope(const std::wstring& directory) : previous_(CurrentDirectory())
{
    SetCurrentDirectoryW(directory.c_str());
}

CurrentDirectoryScope::~CurrentDirectoryScope()
{
    SetCurrentDirectoryW(previous_.c_str());
}
