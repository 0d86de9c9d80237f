#include "Class/HistoryProtect.h"

#include "Base/AdminOnlyAccess.h"
#include "Base/LinkCheck.h"
#include "Base/ScopedHandle.h"
#include "Class/HistorySingleName.h"

#include <set>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kListAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES;

struct Walk {
    InPlaceProtection& outcome;
    // Only entries whose list is open are given the protected one.
    bool onlyOpen;
    std::set<std::wstring> seen;

    void Fail(const std::wstring& path, DWORD error)
    {
        if (outcome.failedPath.empty()) {
            outcome.failedPath = path;
            outcome.error = error;
        }
    }

    // Every entry of the folder open on `handle` at `folder` not seen yet, and what its folders hold.
    void Folder(const std::wstring& folder, HANDLE handle, const std::wstring& final)
    {
        std::vector<ListedEntry> entries;
        if (!ListFolder(handle, entries))
            Fail(folder, GetLastError());
        for (const ListedEntry& entry : entries)
            Entry(folder + L"\\" + entry.name, final, entry);
    }

    void Entry(const std::wstring& path, const std::wstring& parentFinal, const ListedEntry& listed)
    {
        if (!seen.insert(path).second)
            return;
        // A file's data is not asked for: a job may hold it open without sharing its reading.
        const bool listedFolder = (listed.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        ScopedHandle entry = OpenEntryItself(path, kListAccess | (listedFolder ? FILE_LIST_DIRECTORY : 0));
        if (!entry) {
            const DWORD error = GetLastError();
            // Gone since the listing: nothing there needs a list.
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
                Fail(path, error);
            return;
        }
        switch (KindOfEntry(entry.Get(), parentFinal, listed.name)) {
        case EntryKind::Link:
        case EntryKind::Followed:
            outcome.links.push_back(path);
            return;
        case EntryKind::Unknown:
            outcome.linksUntold = true;
            Fail(path, GetLastError());
            return;
        case EntryKind::Plain:
            break;
        }
        FILE_BASIC_INFO basic = {};
        if (!GetFileInformationByHandleEx(entry.Get(), FileBasicInfo, &basic, sizeof(basic))) {
            Fail(path, GetLastError());
            return;
        }
        const bool isFolder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!isFolder) {
            const DWORD names = NamesOfFile(entry.Get());
            if (names == 0) {
                Fail(path, GetLastError());
                return;
            }
            if (names > 1) {
                if (KeepAsSingleName(path, std::move(entry)))
                    outcome.singled.push_back(path);
                else
                    outcome.manyNamesLeft.emplace_back(path, GetLastError());
                return;
            }
        }
        if (onlyOpen && HandleKeptForAdministrators(entry.Get())) {
            if (isFolder)
                Folder(path, entry.Get(), FinalPathOf(entry.Get()));
            return;
        }
        if (!SetAdminOnlyList(entry.Get(), path, isFolder)) {
            Fail(path, GetLastError());
            return;
        }
        if (isFolder)
            Folder(path, entry.Get(), FinalPathOf(entry.Get()));
    }
};

} // namespace

InPlaceProtection ProtectInPlace(const std::wstring& folder, HANDLE folderHandle, const std::wstring& folderFinal)
{
    InPlaceProtection outcome;
    Walk walk{outcome, false, {}};
    walk.Folder(folder, folderHandle, folderFinal);
    if (!outcome.failedPath.empty())
        return outcome;
    if (!SetAdminOnlyList(folderHandle, folder, true)) {
        walk.Fail(folder, GetLastError());
        return outcome;
    }
    // What a job wrote inside while the walk passed its folder, listed afresh (a handle's listing
    // may keep what it first read), through a handle that still leads to the same folder.
    const ScopedHandle again = OpenEntryItself(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
    if (!again || FinalPathOf(again.Get()) != folderFinal) {
        walk.Fail(folder, again ? ERROR_CANT_RESOLVE_FILENAME : GetLastError());
        return outcome;
    }
    walk.Folder(folder, again.Get(), folderFinal);
    outcome.done = outcome.failedPath.empty();
    return outcome;
}

InPlaceProtection ProtectEntriesOfKeptFolder(const std::wstring& folder, HANDLE folderHandle,
                                             const std::wstring& folderFinal)
{
    InPlaceProtection outcome;
    Walk walk{outcome, true, {}};
    walk.Folder(folder, folderHandle, folderFinal);
    outcome.done = outcome.failedPath.empty();
    return outcome;
}
