#pragma once
#include "Zip/Deflate.h"
#include "Zip/DeflateCompare.h"
#include "Zip/DeflateTables.h"

// Adding a string to the hash chains, inline in the parse and in the copy of incompressible input,
// both of which do it once per input byte.

namespace deflate {

// Multiplicative hashes spread the strings over the tables far more evenly than shifting and
// XOR-ing the bytes, so chains hold few strangers. A string's bytes are read eight at a time; at
// the input's end the last may lie past it, which only picks the chain.
inline unsigned ChainHash(uint64_t bytes)
{
    return static_cast<unsigned>(((bytes << 24) * 0x9e3779b97f4a7c15ull) >> (64 - kHashBits));
}

inline unsigned MiddleHash(uint32_t bytes)
{
    return (bytes * 0x9e3779b1u) >> (32 - kMiddleHashBits);
}

inline unsigned ShortHash(uint32_t bytes)
{
    return ((bytes & 0xffffffu) * 0x9e3779b1u) >> (32 - kShortHashBits);
}

} // namespace deflate

// Adds the string at `position` to its chain and to the tables of the latest 3- and 4-byte
// strings; returns the previous entries of all three (0: none).
inline DeflateState::Candidates DeflateState::InsertString(unsigned position)
{
    using namespace deflate;
    const uint64_t bytes = Load64(window_ + position);
    const unsigned hash = ChainHash(bytes);
    const unsigned hash3 = ShortHash(static_cast<uint32_t>(bytes));
    const unsigned hash4 = MiddleHash(static_cast<uint32_t>(bytes));
    const Candidates found{head_[hash], recent3_[hash3], recent4_[hash4]};
    prev_[position & kWindowMask] = static_cast<uint16_t>(found.chain);
    head_[hash] = static_cast<uint16_t>(position);
    recent3_[hash3] = static_cast<uint16_t>(position);
    recent4_[hash4] = static_cast<uint16_t>(position);
    return found;
}
