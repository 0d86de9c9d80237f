#include "Class/HistoryLeftovers.h"

#include "Class/HistorySingleName.h"
#include "Class/XLog.h"
#include "Base/AdminOnlyAccess.h"
#include "Base/HandleRename.h"
#include "Base/LinkCheck.h"
#include "Base/LinkSafeRemoval.h"
#include "Base/ScopedHandle.h"

#include <windows.h>

#include <set>
#include <vector>

namespace {

// Removes a leftover beside the folder; logs what stays.
bool RemoveLeftover(const std::wstring& path)
{
    if (RemoveNoLinks(path))
        return true;
    XLOG(LogLevelError, L"KeepHistoryFolder", L"%s can't be removed: it is left as it is\nError: %lu\n",
         path.c_str(), static_cast<unsigned long>(GetLastError()));
    return false;
}

// The folder at `path`, opened on itself for listing and told no link (its parent taken where it
// leads); empty otherwise.
ScopedHandle OpenPlainFolder(const std::wstring& path, DWORD access, std::wstring& final)
{
    const std::wstring parent = path.substr(0, path.find_last_of(L'\\'));
    const ScopedHandle parentHandle(CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ScopedHandle folder = OpenEntryItself(path, access | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
    FILE_BASIC_INFO basic = {};
    if (!parentHandle || !folder ||
        KindOfEntry(folder.Get(), FinalPathOf(parentHandle.Get()), path.substr(path.find_last_of(L'\\') + 1)) !=
            EntryKind::Plain ||
        !GetFileInformationByHandleEx(folder.Get(), FileBasicInfo, &basic, sizeof(basic)) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ScopedHandle();
    final = FinalPathOf(folder.Get());
    return folder;
}

// What the open folder aside holds and the folder lacks (an inventory a job wrote after the copy
// was made) goes into the folder before the open one is removed: each entry opened on itself, told
// no link, and moved through that handle onto a free name, then given the protected list. A file
// with more than one name, or a link, stays to be removed with the folder aside.
void MoveMissingInto(const std::wstring& aside, const std::wstring& folder)
{
    std::wstring asideFinal, folderFinal;
    const ScopedHandle from = OpenPlainFolder(aside, 0, asideFinal);
    const ScopedHandle into = OpenPlainFolder(folder, 0, folderFinal);
    std::vector<ListedEntry> held, there;
    if (!from || !into || !ListFolder(from.Get(), held) || !ListFolder(into.Get(), there))
        return;
    std::set<std::wstring> present;
    for (const ListedEntry& entry : there)
        present.insert(entry.name);
    for (const ListedEntry& entry : held) {
        if (present.count(entry.name) != 0)
            continue;
        const std::wstring path = aside + L"\\" + entry.name;
        const std::wstring target = folder + L"\\" + entry.name;
        const ScopedHandle moved =
            OpenEntryItself(path, DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES);
        FILE_BASIC_INFO basic = {};
        if (!moved || KindOfEntry(moved.Get(), asideFinal, entry.name) != EntryKind::Plain ||
            !GetFileInformationByHandleEx(moved.Get(), FileBasicInfo, &basic, sizeof(basic)))
            continue;
        const bool isFolder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!isFolder && NamesOfFile(moved.Get()) != 1)
            continue;
        if (!MoveOntoFreeName(moved.Get(), target)) {
            XLOG(LogLevelError, L"KeepHistoryFolder", L"%s can't be moved into %s\nError: %lu\n", path.c_str(),
                 folder.c_str(), static_cast<unsigned long>(GetLastError()));
            continue;
        }
        // What a folder moved in holds is looked at by the protection that follows.
        SetAdminOnlyList(moved.Get(), target, isFolder);
        XLOG(LogLevelConfig, L"KeepHistoryFolder", L"%s was kept: only the open folder held it\n", target.c_str());
    }
}

} // namespace

bool ClearExchangeLeftovers(const std::wstring& folder)
{
    const std::wstring copy = folder + L".protected";
    const std::wstring aside = folder + L".open";
    if (!IsListed(folder) && IsListed(aside)) {
        if (MoveFolderNoLink(copy, folder)) {
            XLOG(LogLevelConfig, L"KeepHistoryFolder", L"%s: an interrupted protection was finished\n",
                 folder.c_str());
        } else if (MoveFolderNoLink(aside, folder)) {
            XLOG(LogLevelConfig, L"KeepHistoryFolder", L"%s: an interrupted protection was undone\n",
                 folder.c_str());
        }
    }
    if (IsListed(folder) && IsListed(aside))
        MoveMissingInto(aside, folder);
    // Both removed whatever the first fails: each left one is logged.
    const bool copyGone = RemoveLeftover(copy);
    const bool asideGone = RemoveLeftover(aside);
    return copyGone && asideGone;
}
