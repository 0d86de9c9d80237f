#pragma once
#include <windows.h>

#include <string>

// Where the walk meets the platform's directory listing: opens the listing of `pattern`
// ("<folder>\*") and writes its first entry into `first`, as FindFirstFileW does (an invalid
// handle and the last error when the folder can't be listed). Replaceable so that tests can make a
// folder unlistable, which the test platform never refuses on its own.
using ListingOpener = HANDLE (*)(const std::wstring& pattern, WIN32_FIND_DATAW* first);
extern ListingOpener g_OpenListing;
HANDLE OpenListing(const std::wstring& pattern, WIN32_FIND_DATAW* first);
