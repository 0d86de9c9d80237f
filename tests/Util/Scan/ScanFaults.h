#pragma once
#include <windows.h>

#include <set>
#include <string>

#include "Base/ScanListing.h"

// For its lifetime the walk can't list the named folders (paths as the walk builds them): their
// listing is refused with "access denied", as a folder the backup account may not read would be.
// The test platform itself lists every folder it can reach.
class UnlistableFolders {
public:
    explicit UnlistableFolders(std::set<std::wstring> folders) : saved_(g_OpenListing)
    {
        Folders() = std::move(folders);
        g_OpenListing = Open;
    }
    ~UnlistableFolders()
    {
        g_OpenListing = saved_;
        Folders().clear();
    }
    UnlistableFolders(const UnlistableFolders&) = delete;
    UnlistableFolders& operator=(const UnlistableFolders&) = delete;

private:
    static std::set<std::wstring>& Folders()
    {
        static std::set<std::wstring> folders;
        return folders;
    }
    static HANDLE Open(const std::wstring& pattern, WIN32_FIND_DATAW* first)
    {
        // The pattern is the folder followed by "\*".
        if (pattern.size() > 2 && Folders().count(pattern.substr(0, pattern.size() - 2)) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        return OpenListing(pattern, first);
    }

    ListingOpener saved_;
};
