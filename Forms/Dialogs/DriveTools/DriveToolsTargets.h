#pragma once
#include <string>

#include "Class/XCache.h"

// The device a drive tools command acts on, found for the window's tree row `item` (a drive's
// device path, a volume's mount path, or a volume's GUID path followed by a backslash) in a
// published drive-cache state. Every comparison is exact. Empty when the cache holds none: the
// command then reads and writes nothing.

// The drive (\\.\PhysicalDriveN) of MBR, GPT, Restore GPT and Restore MBR: the row's own drive,
// or the drive that holds the row's volume (by mount path or GUID path).
std::wstring TargetDrive(const XCacheState& state, const std::wstring& item);

// The volume of VBR, Restore VBR and Format: "C:" for a mount path "C:\", the GUID path without
// its backslash for a GUID path row. A drive row names no volume.
std::wstring TargetVolume(const XCacheState& state, const std::wstring& item);

// The root a format is given for that volume: "C:\", or the GUID path with its backslash.
std::wstring FormatRootOf(const std::wstring& volume);
