#pragma once
#include <cstdint>

#include <minizip/ioapi.h>

// Our own file functions for minizip: archives in memory blocks (read in place) and archive files
// opened through the wide-character file calls. The "path" minizip passes to the open function is a
// ZipIoSource of ours.
struct ZipIoSource {
    const wchar_t* fileName;  // a file archive, or null
    const uint8_t* memory;    // a memory archive
    uint64_t memorySize;
};

void FillZipIoFunctions(zlib_filefunc64_def* functions);
