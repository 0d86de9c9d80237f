#pragma once
#include <windows.h>

#include <cstdint>

#include "Class/InventoryFormat.h"
#include "Class/XInventory.h"

// MD5 digests of memory and of files' data streams, and reading a file's data, for the parts
// outside the analyzer: naming a saved inventory, reading a chunk for an upload or for reuse during
// a restore, reading a small file whole, and verifying a restored file.
//
// Files are opened with backup semantics and read as backup streams (Platform/BackupStream.h), so
// what is hashed is exactly what the analyzer hashed in the backup. Digests come from CryptoAPI;
// each thread keeps one provider context for its lifetime, since acquiring one costs several
// milliseconds (under Wine up to 10) and a restore verifies files by the thousand.
//
// Every function returns a Windows error code, 0 for success, and logs its failures at level 0
// under its own name. The functions live in namespace Hashing because one of them is called
// ReadFile, like the system's; HashMem, HashFile and HashXL are also reachable unqualified.
namespace Hashing {

using Md5Digest = uint8_t[16];

// Files are cut into chunks of this size, except recently changed ones (256 or 512 KiB).
constexpr uint32_t kChunkSize = 0xA00000;

// The MD5 of `length` bytes at `data`.
int HashMem(Md5Digest& digest, uint32_t length, const void* data);

// The MD5 of a file's data stream. The digest is written only on success.
int HashFile(const wchar_t* path, Md5Digest& digest);

// Reads `count` bytes at `offset` of a file's data stream into `buffer` and gives their MD5. All
// `count` bytes must lie in the data stream; anything less is a failure. On any failure the digest
// is zeroed (a caller comparing it with the digest it expects sees the difference, and none can
// take a stale digest for the bytes in the buffer) and the error is returned; `quiet` leaves the
// failures unlogged, for callers that probe files which may well have changed.
int ReadFile(const wchar_t* path, Md5Digest& digest, uint64_t offset, int32_t count, uint8_t* buffer, uint8_t quiet);

// Reads a file's whole data stream into `buffer`, which holds `capacity` bytes; `length` receives
// the stream's size (0 on failure). A stream larger than the buffer fails with
// ERROR_INSUFFICIENT_BUFFER before anything is read. An open failure is not logged.
int ReadFile(const wchar_t* path, uint8_t* buffer, uint32_t capacity, int32_t* length);

// What HashXL found beside the digests.
struct HashXLResult {
    // Index of the file's security stream in the inventory's descriptor table; kNoSecurity when it
    // could not be read or recorded.
    uint16_t securityIndex = kNoSecurity;
    // The size of the data stream hashed (the record's size when the file was not hashed).
    uint64_t streamSize = 0;
    // The data stream's size differs from the record's.
    bool sizeDiffers = false;
};

// Recomputes a file's chunk digests, to verify a restored file against its record: records the
// file's security stream in the current inventory's descriptor table, then appends one chunk record
// (an XHash of the inventory's pool: digest and length) per `chunkSize` bytes of the data stream to
// `chunks`, and a last one for the rest, possibly 0 bytes long. Nothing is appended for a record of
// size 0. The record is only read: the restored record keeps its size and descriptor index; what
// the file has now comes back in `result`. Reading stops at the data stream's size.
//
// `chunkSize` (at most kChunkSize) should be the size the backup cut the file into: pass a
// recently changed file's own chunk size, or its lists can't agree. Each full chunk posts
// `progressText` as a progress line of the Restore Data step (3), whose files it verifies: the
// Progress page then keeps the restore's own figures rather than the Analyze step's. When the job fails meanwhile (pause and abort checkpoint), it
// returns ERROR_CANCELLED with the list incomplete.
int HashXL(const wchar_t* path, const wchar_t* progressText, const XFile& file, XLinkList& chunks,
           HashXLResult* result = nullptr, uint32_t chunkSize = kChunkSize);

// How many provider contexts this process has acquired: one per thread that hashed.
uint64_t ProviderAcquisitions();

} // namespace Hashing

using Hashing::HashFile;
using Hashing::HashMem;
using Hashing::HashXL;
