#pragma once
#include <windows.h>

#include <string>

#include "Class/XInventory.h"

// A restored file's times and attributes from its node: the creation time, the last write time
// (also as the last access time) and the attributes, in one request on one handle (the basic
// information), so a read-only attribute never stands in the way of the times. Each failure is
// logged at level 0; nothing is thrown. Any thread.

// On the file at `path`, opened once for it.
void SetFileMetaData(const XFile* file, const std::wstring& path);
// On a handle the caller holds with FILE_WRITE_ATTRIBUTES; `path` names it in the log. False when
// the system refused.
bool SetFileMetaDataOn(const XFile* file, HANDLE handle, const std::wstring& path);
// Only the times (the attributes left as they are), on a handle the caller holds: a downloaded
// file gets them before it takes its name (a rename keeps them).
bool SetFileTimesOn(const XFile* file, HANDLE handle, const std::wstring& path);

// The basic information of one request: the times given (0 leaves one as it is, as the system
// reads it) and the attributes (0 leaves them; others are cut to those the system lets be set).
bool SetBasicInformation(HANDLE handle, uint64_t created, uint64_t written, DWORD attributes);

// Whether the file at `path` carries the node's last-write time and attributes already.
bool CarriesNodeMetaData(const XFile* file, const std::wstring& path);
