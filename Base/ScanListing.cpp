/*
 * Lists folders through a replaceable pointer that starts at the FindFirstFileW version.
 */
#include "Base/ScanListing.h"

ListingOpener g_OpenListing = OpenListing;

HANDLE OpenListing(const std::wstring& pattern, WIN32_FIND_DATAW* first)
{
    return FindFirstFileW(pattern.c_str(), first);
}
