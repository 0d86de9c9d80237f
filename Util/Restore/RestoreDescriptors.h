#pragma once
#include <string>

#include "Class/XInventory.h"

// Writing a node's saved security descriptor back to a restored file or directory.
//
// The descriptor is the node's entry of the current inventory's table (g_Inventory): the security
// stream as the backup read it, header and descriptor. It is written through a backup-stream write
// pass on a handle opened with GENERIC_WRITE, WRITE_DAC, WRITE_OWNER and ACCESS_SYSTEM_SECURITY,
// backup semantics and FILE_FLAG_OPEN_REPARSE_POINT (a junction gets its own descriptor, not its
// target's); the restore privilege must be enabled.
//
// Each answers whether the descriptor was written whole; every failure is logged at level 0 and
// nothing is thrown (the callers only log a false). Any thread: the download threads call them at
// once (the table has its own lock).

bool SetXFileACL(const XFile* file, const std::wstring& path);
bool SetXDirACL(const XDir* dir, const std::wstring& path);
