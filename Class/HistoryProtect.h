#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// Keeps an existing open history folder for SYSTEM and the Administrators where it stands: every
// file and folder in it, then the folder itself, gets the list it would have been given at its
// creation and the Administrators as owner (Base/AdminOnlyAccess.h, SetAdminOnlyList), each set on
// a handle to the entry itself. Nothing is copied, moved or removed, so whatever a job writes there
// meanwhile stays, and a start-up stopped part way leaves the folder's own list open, to be done
// again at the next. A link inside is left as it is, neither entered nor changed; a file with more
// than one name is kept as a fresh single-name copy (Class/HistorySingleName.h), never given a list
// through that name. An entry gone before it was opened (a job's clean-up, another copy's writer)
// needs no list. The folder's own list is set only when every entry was; what was written inside
// while it was set is seen once more after it.
struct InPlaceProtection {
    bool done = false;
    // The first failure: the entry and the system's error, or why links could not be told there.
    std::wstring failedPath;
    DWORD error = ERROR_SUCCESS;
    bool linksUntold = false;
    // The links left as they are.
    std::vector<std::wstring> links;
    // Files with more than one name, kept as single-name copies; and those the platform could not
    // part from their other names, left as they are (with the system's error).
    std::vector<std::wstring> singled;
    std::vector<std::pair<std::wstring, DWORD>> manyNamesLeft;
};

// `folder` (no trailing separator) is an existing folder, not itself a link, whose final path
// (Base/LinkCheck.h) is `folderFinal`.
InPlaceProtection ProtectInPlace(const std::wstring& folder, HANDLE folderHandle, const std::wstring& folderFinal);

// The entries of a folder whose own list is already protected, looked at once per run: an entry
// with an open list (written in with another's list: a download moved in from an open Temp, a file
// replaced under a name the walk had passed) gets the protected list, a many-name file is kept as
// above, and what is already kept is left as it is. The folder's own list is not set.
InPlaceProtection ProtectEntriesOfKeptFolder(const std::wstring& folder, HANDLE folderHandle,
                                             const std::wstring& folderFinal);
