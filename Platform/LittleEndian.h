#pragma once
#include <cstdint>

// Fields of the on-disk and on-stream structures the platform layer reads itself (partition
// tables, stream headers, security descriptors): all little-endian, at any alignment, so they are
// put together byte by byte instead of read through a cast.

inline uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t Le64(const unsigned char* p)
{
    return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}
