/*
 * Reads, extends and prunes the registry's list of pending file renames, a multi-string value of
 * source and target pairs. Changes are made by reading the whole list, editing it in memory and
 * writing it back, with no lock around the sequence. A missing value or a key that cannot be
 * opened reads as an empty list.
 */
#include "tests/support/PendingRenames.h"

#include "Base/RegistryKey.h"

#include <windows.h>

namespace {

constexpr const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

} // namespace

std::vector<std::wstring> PendingRenameStrings()
{
    ScopedRegKey key;
    std::vector<std::wstring> strings;
    if (key.Open(HKEY_LOCAL_MACHINE, kSessionManager, KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return strings;
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return strings;
    // The first query only asks for the size in bytes. The two extra zero characters end the last
    // string even when the stored data has no terminator.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 2, L'\0');
    RegQueryValueExW(key.Get(), L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                     &size);
    // Walks by characters, stepping over each terminator. Empty strings are kept, so an empty
    // target still holds its place in a pair; the list's closing null also shows up as one: "a",
    // "bc" and the end read as "a", "bc", "".
    for (size_t at = 0; at < size / sizeof(wchar_t);) {
        const std::wstring one(text.data() + at);
        strings.push_back(one);
        at += one.size() + 1;
    }
    return strings;
}

namespace {

void WriteStrings(const std::vector<std::wstring>& strings)
{
    ScopedRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSessionManager, KEY_SET_VALUE) != ERROR_SUCCESS)
        return;
    // With no pairs left the value itself is removed instead of being written as an empty list.
    if (strings.empty()) {
        RegDeleteValueW(key.Get(), L"PendingFileRenameOperations");
        return;
    }
    std::wstring joined;
    for (const std::wstring& s : strings)
        joined += s + L'\0';
    // Each string brought its own null; this further one ends the list.
    joined += L'\0';
    RegSetValueExW(key.Get(), L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                   reinterpret_cast<const BYTE*>(joined.data()), static_cast<DWORD>(joined.size() * sizeof(wchar_t)));
}

} // namespace

void AddPendingRename(const std::wstring& source, const std::wstring& target)
{
    std::vector<std::wstring> strings = PendingRenameStrings();
    // The value's own end: an empty string after the last pair.
    while (!strings.empty() && strings.back().empty())
        strings.pop_back();
    strings.push_back(source);
    strings.push_back(target);
    WriteStrings(strings);
}

void RemovePendingRenamesUnder(const std::wstring& folder)
{
    // Drops the two characters of the drive, so "C:\t\" is sought as "\t\" and is found behind any
    // prefix or drive letter.
    const std::wstring below = folder.size() > 2 ? folder.substr(2) : folder;
    const std::vector<std::wstring> strings = PendingRenameStrings();
    std::vector<std::wstring> kept;
    // Goes pair by pair and stops before an odd last string, so the empty string that closes the
    // list is left out; writing adds the end again.
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        if (strings[i].find(below) != std::wstring::npos || strings[i + 1].find(below) != std::wstring::npos)
            continue;
        kept.push_back(strings[i]);
        kept.push_back(strings[i + 1]);
    }
    WriteStrings(kept);
}
