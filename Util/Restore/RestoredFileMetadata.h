#pragma once
#include <windows.h>

#include <string>

#include "Class/XInventory.h"

// A restored file's descriptor, times and attributes on one handle: the descriptor first, then
// the times and attributes in one request (a read-only attribute never stands in the way of
// either). Failures are logged as each step logs them; nothing is thrown. Any thread.

// On the file at `path`, opened once for the descriptor. When that open is refused, it is logged
// and the times and attributes still go on through an open of their own.
void GiveFileMetadata(const XFile* file, const std::wstring& path);

// The same on a handle the caller holds, opened with kDescriptorAccess; `path` names it in the
// log.
void GiveFileMetadataOn(const XFile* file, HANDLE handle, const std::wstring& path);
