#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "Platform/BackupStream.h"

// Finding one stream among a file's backup streams. The analyzer and file hashing read through
// these same functions, so a file the backup could record can always be hashed again for its
// upload or its verification, whatever other streams (names, alternate data, object ids) the file
// system puts around the one wanted.

// The header of the stream of kind `wanted` in a pass, passing over streams of other kinds (their
// names and contents). `found` is false when the pass ended without one. 0 or a Windows error; a
// broken header is ERROR_INVALID_DATA. Each stream passed over is logged unless `quiet`.
DWORD FindStream(BackupStreamPass& pass, DWORD wanted, BackupStreamHeader& header, bool& found, bool quiet = false);

// The largest security stream recorded: its table entry (the stream header and the descriptor)
// must fit the inventory stream's descriptor field.
uint64_t MaxDescriptorBytes();

// Reads the pass's security stream as its descriptor-table entry (the stream header, then the
// descriptor), sized from its header: stored whole or not at all. Failures are logged under
// `function` (with `path` when given) and leave `entry` empty: ERROR_INVALID_DATA when the pass
// has no security stream, ERROR_INSUFFICIENT_BUFFER when it is larger than MaxDescriptorBytes.
DWORD ReadSecurityEntry(BackupStreamPass& pass, const wchar_t* function, const wchar_t* path,
                        std::vector<uint8_t>& entry);
