#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "Class/XGPTMBR.h"
#include "Platform/RawDevice.h"

// The checks every boot-record write passes before it touches a device: a boot record written from
// stale memory, with a table that doesn't fit the disk, or onto the disk that holds the running
// system or the backups themselves makes the computer unbootable or loses data, and nothing can
// undo it. Each returns an empty text when the write may go ahead, else the reason it may not.
// There is no override. Called on the thread that writes; they read the drive cache's snapshot and
// g_Environment and keep no state.

// `mbr` (512 bytes) onto the open disk `target`, named `name` by the caller.
std::wstring MbrWriteRefusal(RawDevice& target, const std::wstring& name, const uint8_t* mbr);
// `vbr` (4,608 bytes) onto the open volume `target`, named `name` by the caller.
std::wstring VbrWriteRefusal(RawDevice& target, const std::wstring& name, const uint8_t* vbr);

// Whether anything may overwrite the volume `name` at all (a boot record, a format): the reason
// when the drive cache can't place it or it holds the system, the program's folders or a local
// repository (one at a volume's root, the host folder of a local destination of the user's, or
// the one the connection in use reads); empty otherwise.
std::wstring ProtectedVolumeRefusal(const std::wstring& name);

// Whether the physical drive `disk` (a device path or "PhysicalDriveN") holds a local repository
// the program uses (a local destination of the user's, or the one the connection in use reads):
// such a disk is never offered as a restore target.
bool DiskHoldsLocalRepository(const std::wstring& disk);

// The volume name (\\?\Volume{GUID}, no trailing backslash) that the drive cache holds for a
// drive letter (C:, C:\, \\.\C:, or a path on it) or a volume GUID path; empty when it holds none.
std::wstring CachedVolumeName(const std::wstring& name);

// Logs "Boot record not written to %s: %s\n" under `function` and returns false.
bool RefuseBootRecordWrite(const wchar_t* function, const std::wstring& device, const std::wstring& reason);
