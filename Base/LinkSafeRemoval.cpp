#include "Base/LinkSafeRemoval.h"

#include "Base/HandleRename.h"
#include "Base/LinkCheck.h"
#include "Base/ScopedHandle.h"

#include <windows.h>

#include <vector>

namespace {

std::wstring ParentOf(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring NameOf(const std::wstring& path)
{
    return path.substr(path.find_last_of(L'\\') + 1);
}

// The final path of the folder `path` leads to, for telling the links inside it.
std::wstring FinalPathOfFolder(const std::wstring& path)
{
    const ScopedHandle folder(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return folder ? FinalPathOf(folder.Get()) : std::wstring();
}

bool DeleteThrough(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

// Removes the entry `name` of the folder whose final path is `parentFinal` (at `path`): a link as
// a link, a folder with everything in it, listed and removed through handles that were checked to
// be no link.
bool RemoveEntry(const std::wstring& path, const std::wstring& parentFinal, const std::wstring& name,
                 DWORD listedAttributes)
{
    ScopedHandle entry = OpenEntryItself(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES |
                                                   ((listedAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                                        ? FILE_LIST_DIRECTORY
                                                        : 0));
    const EntryKind kind = entry ? KindOfEntry(entry.Get(), parentFinal, name) : EntryKind::Unknown;
    if (kind == EntryKind::Unknown)
        return false;
    // Removed through the handle open on the link itself. One the system follows even so (Wine's
    // Unix links, which its removal by name would follow as well) stays.
    if (kind == EntryKind::Followed) {
        SetLastError(ERROR_CANT_RESOLVE_FILENAME);
        return false;
    }
    if (kind == EntryKind::Link)
        return DeleteThrough(entry.Get()) && entry.Close() && !IsListed(path);
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(entry.Get(), FileBasicInfo, &basic, sizeof(basic)))
        return false;
    if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        const std::wstring final = FinalPathOf(entry.Get());
        std::vector<ListedEntry> inside;
        if (final.empty() || !ListFolder(entry.Get(), inside))
            return false;
        bool all = true;
        for (const ListedEntry& inner : inside)
            all = RemoveEntry(path + L"\\" + inner.name, final, inner.name, inner.attributes) && all;
        if (!all)
            return false;
    } else if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(entry.Get(), FileBasicInfo, &basic, sizeof(basic));
    }
    return DeleteThrough(entry.Get()) && entry.Close() && !IsListed(path);
}

} // namespace

bool IsListed(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    return ScopedFindHandle(FindFirstFileW(path.c_str(), &found)).Valid();
}

bool RemoveNoLinks(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    {
        ScopedFindHandle find(FindFirstFileW(path.c_str(), &found));
        if (!find)
            return true;
    }
    return RemoveEntry(path, FinalPathOfFolder(ParentOf(path)), NameOf(path), found.dwFileAttributes);
}

bool MoveFolderNoLink(const std::wstring& from, const std::wstring& to)
{
    const ScopedHandle folder = OpenEntryItself(from, DELETE | FILE_READ_ATTRIBUTES);
    if (!folder || KindOfEntry(folder.Get(), FinalPathOfFolder(ParentOf(from)), NameOf(from)) != EntryKind::Plain)
        return false;
    FILE_BASIC_INFO basic = {};
    return GetFileInformationByHandleEx(folder.Get(), FileBasicInfo, &basic, sizeof(basic)) &&
           (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && MoveOntoFreeName(folder.Get(), to);
}
