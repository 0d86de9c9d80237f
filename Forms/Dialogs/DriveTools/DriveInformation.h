#pragma once
#include <string>

#include "Class/XCache.h"

// What the drive tools window says about the drive of its tree row: the drive's size, geometry and
// partition layout as a refresh of the drive cache recorded them. Reads a published cache state
// only; runs on the user-interface thread.

// The drive the row names: a drive row by its device path, a volume row (a mount path or a volume
// GUID path, with or without its backslash) by the drive that holds the volume; null when none.
XCacheDriveRef DriveOfItem(const XCacheState& state, const std::wstring& item);

// The information text of the row `item` (every line ends in "\n"); "No drive information for "
// the row when the cache holds no drive, "No drive or volume found for " the row when it holds no
// drive for it.
std::wstring DriveInformationText(const XCacheState& state, const std::wstring& item);

// The text for a drive record, headed by `item`.
std::wstring DriveRecordText(const XCacheDrive& drive, const std::wstring& item);
