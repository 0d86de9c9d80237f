#include "Platform/LinkSafeRemoval.h"

#include "Base/ScopedHandle.h"
#include "Platform/RawDevice.h"

#include <windows.h>

namespace {

// Keeps the first failure's error: the caller reports why the tree stays, not the last entry's.
struct FirstError {
    DWORD error = ERROR_SUCCESS;
    void Note(DWORD e)
    {
        if (error == ERROR_SUCCESS)
            error = e == ERROR_SUCCESS ? ERROR_GEN_FAILURE : e;
    }
};

// The link itself goes; what it names is not touched.
void RemoveLink(const std::wstring& path, bool folder, FirstError& first)
{
    const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed)
        first.Note(GetLastError());
}

void RemoveFile(const std::wstring& path, DWORD attributes, FirstError& first)
{
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileW(path.c_str()))
        first.Note(GetLastError());
}

void RemoveHeldTree(const std::wstring& folder, FirstError& first);

// One entry of a held folder, judged by what the folder's listing says of it and then, for a
// folder, by its own handle.
void RemoveEntry(const std::wstring& path, DWORD attributes, FirstError& first)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        RemoveLink(path, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, first);
    else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        RemoveHeldTree(path, first);
    else
        RemoveFile(path, attributes, first);
}

// Opens the folder itself (a link is opened, not followed) and holds it so it
// can't be renamed or removed by anyone else while its entries go.
void RemoveHeldTree(const std::wstring& folder, FirstError& first)
{
    ScopedHandle held(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
            first.Note(GetLastError());
        return;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(held.Get(), &info)) {
        first.Note(GetLastError());
        return;
    }
    const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (link || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        held.Close();
        if (link)
            RemoveLink(folder, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, first);
        else
            RemoveFile(folder, info.dwFileAttributes, first);
        return;
    }
    WIN32_FIND_DATAW entry;
    {
        ScopedFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
        if (!find) {
            first.Note(GetLastError());
            return;
        }
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..")
                RemoveEntry(folder + L"\\" + name, entry.dwFileAttributes, first);
        } while (FindNextFileW(find.Get(), &entry));
    }
    held.Close();
    if (!RemoveDirectoryW(folder.c_str()))
        first.Note(GetLastError());
}

} // namespace

bool ListingsShowEveryLink()
{
    return !RawDevice::RunningOnWine();
}

bool RemoveTreeNoLinks(const std::wstring& folder)
{
    if (!ListingsShowEveryLink()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    FirstError first;
    RemoveHeldTree(folder, first);
    SetLastError(first.error);
    return first.error == ERROR_SUCCESS;
}
