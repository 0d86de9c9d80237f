#pragma once
#include <cstdint>

#include "Class/XCatalogue.h"

// Turning the stored form of one chunk back into its bytes and proving them: a stored chunk is a
// zip archive whose first entry is the chunk, and only bytes that hash to the chunk's MD5 digest
// are ever written to a restored file, whatever source they came from. Pure memory work; any
// thread may call it with buffers of its own.

// The longest chunk an inventory can record (a longer one means a damaged inventory).
constexpr uint32_t kMaxChunkBytes = 0xA00000;
// The room a work buffer needs for chunks of up to `longest` bytes: one byte more, so an entry
// longer than the chunk shows as more than the chunk instead of fitting exactly.
inline uint32_t UnpackRoom(uint32_t longest)
{
    return longest + 1;
}

// The most bytes a chunk of `length` can take when stored: the archive's records and a deflate
// that found nothing to gain, then the cipher's padding. A count above it is no such chunk.
uint32_t MaxStoredBytes(uint32_t length);

// Unpacks the first entry of the archive `stored` (`count` bytes) into `work` (`room` bytes, at
// least UnpackRoom of the chunk's length) and checks it against `chunk`: true only when the entry ended with a good CRC, holds exactly the
// chunk's length and hashes to its digest. `got` receives the digest of what was delivered (zeros
// when nothing was), for the log.
bool UnpackAndCheck(const uint8_t* stored, uint32_t count, const XHash& chunk, uint8_t* work, uint32_t room,
                    uint8_t* got);

// Bytes that came without a form (neither "zip" nor encrypted): taken as the chunk itself when
// they are its length and hash to its digest (copied to `work`), else unpacked and checked as an
// archive.
bool RawOrArchiveCheck(const uint8_t* stored, uint32_t count, const XHash& chunk, uint8_t* work, uint32_t room,
                       uint8_t* got);
