#pragma once
#include <windows.h>

#include <string>

#include "Class/XInventory.h"
#include "Base/ScopedHandle.h"

// Writing a node's saved security descriptor back to a restored file or directory.
//
// The descriptor is the node's entry of the current inventory's table (g_Inventory): the security
// stream as the backup read it, header and descriptor. It is written through a backup-stream write
// pass on a handle opened with GENERIC_WRITE, WRITE_DAC, WRITE_OWNER and ACCESS_SYSTEM_SECURITY,
// backup semantics and FILE_FLAG_OPEN_REPARSE_POINT (a junction gets its own descriptor, not its
// target's); the restore privilege must be enabled.
//
// Where the system has no backup streams the layer's own write side reads each descriptor back to
// tell whether it was kept. The first one it finds not kept says so for the whole run (logged
// once): from then on descriptors are still applied (Wine takes the file modes from them) but not
// read back, and each answers false without a further log line. A refusal of the system's own
// backup streams is logged for every file, as any other failure.
//
// Each answers whether the descriptor was written whole; every failure is logged at level 0 and
// nothing is thrown (the callers only log a false). Any thread: the download threads call them at
// once (the table has its own lock).

// The access and flags a handle needs for a descriptor's write.
constexpr DWORD kDescriptorAccess = GENERIC_WRITE | WRITE_DAC | WRITE_OWNER | ACCESS_SYSTEM_SECURITY;
constexpr DWORD kDescriptorFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

bool SetXFileACL(const XFile* file, const std::wstring& path);
bool SetXDirACL(const XDir* dir, const std::wstring& path);

// The same on a handle the caller holds, opened with kDescriptorAccess; `path` names
// it in the log.
bool SetXFileACLOn(const XFile* file, HANDLE handle, const std::wstring& path);
bool SetXDirACLOn(const XDir* dir, HANDLE handle, const std::wstring& path);

// A handle to write a descriptor on (the access and flags above, shared for writing). GENERIC_WRITE includes FILE_WRITE_ATTRIBUTES, so the same handle takes
// the times and attributes. Invalid on failure, with the reason in GetLastError.
ScopedHandle OpenForDescriptor(const std::wstring& path);

// A restore run starts: whether descriptors are kept is learned anew.
void StartDescriptorRun();
