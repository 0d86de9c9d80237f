#include "SSL/ChunkUnpack.h"

#include "Class/FileHash.h"
#include "Zip/ZipHandle.h"
#include "Zip/ZipReader.h"

#include <cstring>

namespace {

// A zip's local and central records with their names, and the end record.
constexpr uint32_t kArchiveRecords = 4096;
// The cipher adds at most one block of padding.
constexpr uint32_t kCipherPadding = 16;

bool DigestMatches(const uint8_t* bytes, uint32_t length, const XHash& chunk, uint8_t* got)
{
    std::memset(got, 0, 16);
    Hashing::Md5Digest digest = {};
    if (Hashing::HashMem(digest, length, bytes) != 0)
        return false;
    std::memcpy(got, digest, 16);
    return std::memcmp(digest, chunk.digest, 16) == 0;
}

} // namespace

uint32_t MaxStoredBytes(uint32_t length)
{
    // Stored deflate blocks cost 5 bytes per 65,535; 1/64 leaves room for any block size.
    return length + length / 64 + kArchiveRecords + kCipherPadding;
}

bool UnpackAndCheck(const uint8_t* stored, uint32_t count, const XHash& chunk, uint8_t* work, uint32_t room,
                    uint8_t* got)
{
    std::memset(got, 0, 16);
    if (chunk.value > kMaxChunkBytes || room < UnpackRoom(chunk.value) || stored == nullptr || count == 0)
        return false;
    ZipHandle* zip = ZipReader::Open(stored, count, ZipFromMemory, nullptr);
    if (zip == nullptr)
        return false;
    uint32_t delivered = 0;
    // The bytes delivered are what counts: the archive's own size fields are not trusted.
    const int32_t result = ZipReader::ExtractToMemory(zip, work, room, &delivered);
    ZipReader::Close(zip);
    if (result != ZipOk || delivered != chunk.value)
        return false;
    return DigestMatches(work, delivered, chunk, got);
}

bool RawOrArchiveCheck(const uint8_t* stored, uint32_t count, const XHash& chunk, uint8_t* work, uint32_t room,
                       uint8_t* got)
{
    if (count == chunk.value && room >= count && DigestMatches(stored, count, chunk, got)) {
        std::memcpy(work, stored, count);
        return true;
    }
    return UnpackAndCheck(stored, count, chunk, work, room, got);
}
