#pragma once
#include "Zip/DeflateTables.h"

#include <cstdint>
#include <cstring>

// Reading the window a word at a time, for the hashes and the match compares.
namespace deflate {

inline uint16_t Load16(const unsigned char* p)
{
    uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

inline uint32_t Load32(const unsigned char* p)
{
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

inline uint64_t Load64(const unsigned char* p)
{
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// How far `scan` and `match` agree from `length` on, at most kMaxMatch, compared 8 bytes at a
// time: the first differing bit of the XOR gives the first differing byte. Any start works:
// the last word may reach past kMaxMatch.
inline unsigned MatchLength(const unsigned char* scan, const unsigned char* match, unsigned length)
{
    for (;;) {
        const uint64_t difference = Load64(scan + length) ^ Load64(match + length);
        if (difference != 0) {
            length += static_cast<unsigned>(__builtin_ctzll(difference)) >> 3;
            return length < kMaxMatch ? length : kMaxMatch;
        }
        length += 8;
        if (length >= kMaxMatch)
            return kMaxMatch;
    }
}

} // namespace deflate
