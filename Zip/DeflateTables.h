#pragma once
#include <cstdint>

// The numbers of the deflate format (RFC 1951) and of our matcher, and the code tables the
// compiler derives from them once, shared by the compressor's parts. Not for the compressor's
// users: they see Zip/Deflate.h only.
namespace deflate {

constexpr unsigned kWindowSize = 32768;
constexpr unsigned kWindowMask = kWindowSize - 1;
constexpr unsigned kWindowBytes = 2 * kWindowSize;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
// Enough lookahead for one longest match plus the next string to hash.
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
// Matches stay this close so the lookahead never needs bytes that a slide has not made room for.
constexpr unsigned kMaxDistance = kWindowSize - kMinLookahead;
// A 3-byte match further back than this costs more bits than three literals.
constexpr unsigned kFarMatch = 4096;
constexpr unsigned kHashBits = 15;
constexpr unsigned kShortHashBits = 16;
constexpr unsigned kMiddleHashBits = 16;
constexpr unsigned kSymbolBufferSize = 0x4000;
constexpr unsigned kEndOfBlock = 256;
constexpr int kLengthCodes = 29;
constexpr int kLiteralCodes = 256 + 1 + kLengthCodes;
constexpr int kDistanceCodes = 30;
constexpr int kBitLengthCodes = 19;
constexpr int kMaxBits = 15;
constexpr int kMaxBitLengthBits = 7;
constexpr int kRepeatPrevious = 16; // 3 to 6 copies of the previous length, 2 extra bits
constexpr int kRepeatZero = 17;     // 3 to 10 zeros, 3 extra bits
constexpr int kRepeatZeroLong = 18; // 11 to 138 zeros, 7 extra bits

constexpr uint8_t kLengthExtra[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[kDistanceCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kBitLengthExtra[kBitLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which the bit-length code lengths are sent: the likely ones first.
constexpr uint8_t kBitLengthOrder[kBitLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Deflate sends Huffman codes starting from their most significant bit, but packs bits into
// bytes least significant first: codes are stored reversed so they can go out as plain bits.
constexpr unsigned ReverseBits(unsigned code, int length)
{
    unsigned result = 0;
    for (int i = 0; i < length; ++i) {
        result = (result << 1) | (code & 1);
        code >>= 1;
    }
    return result;
}

struct Tables {
    uint8_t lengthCode[256];               // match length minus 3 -> length code 0..28
    uint8_t lengthBase[kLengthCodes];      // first match length minus 3 of each code
    uint8_t distanceCode[512];             // see DistanceCode
    uint16_t distanceBase[kDistanceCodes]; // first distance minus 1 of each code
    uint8_t literalExtra[kLiteralCodes];
    uint16_t fixedLiteralCode[kLiteralCodes];
    uint8_t fixedLiteralLength[kLiteralCodes];
    uint16_t fixedDistanceCode[kDistanceCodes];
    uint8_t fixedDistanceLength[kDistanceCodes];
};

constexpr void FillLengthTables(Tables& t)
{
    unsigned length = 0;
    for (int code = 0; code < kLengthCodes - 1; ++code) {
        t.lengthBase[code] = static_cast<uint8_t>(length);
        for (unsigned n = 0; n < (1u << kLengthExtra[code]); ++n)
            t.lengthCode[length++] = static_cast<uint8_t>(code);
    }
    // Length 258 has a code of its own, taking the slot 284 would otherwise cover.
    t.lengthBase[kLengthCodes - 1] = 255;
    t.lengthCode[255] = kLengthCodes - 1;
    for (int code = 0; code < kLengthCodes; ++code)
        t.literalExtra[257 + code] = kLengthExtra[code];
}

constexpr void FillDistanceTables(Tables& t)
{
    unsigned distance = 0;
    for (int code = 0; code < kDistanceCodes; ++code) {
        t.distanceBase[code] = static_cast<uint16_t>(distance);
        for (unsigned n = 0; n < (1u << kDistanceExtra[code]); ++n, ++distance) {
            if (distance < 256)
                t.distanceCode[distance] = static_cast<uint8_t>(code);
            else
                t.distanceCode[256 + (distance >> 7)] = static_cast<uint8_t>(code);
        }
    }
}

// RFC 1951 3.2.6: 0-143 8 bits, 144-255 9, 256-279 7, 280-287 8; canonical over all 288, of which
// the two highest never occur. Every distance code is 5 bits.
constexpr void FillFixedCodes(Tables& t)
{
    uint8_t fixedLength[288] = {};
    int count[kMaxBits + 1] = {};
    for (int n = 0; n < 288; ++n) {
        fixedLength[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
        ++count[fixedLength[n]];
    }
    unsigned next[kMaxBits + 1] = {};
    unsigned code = 0;
    for (int bits = 1; bits <= kMaxBits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int n = 0; n < 288; ++n) {
        unsigned value = next[fixedLength[n]]++;
        if (n < kLiteralCodes) {
            t.fixedLiteralLength[n] = fixedLength[n];
            t.fixedLiteralCode[n] = static_cast<uint16_t>(ReverseBits(value, fixedLength[n]));
        }
    }
    for (int n = 0; n < kDistanceCodes; ++n) {
        t.fixedDistanceLength[n] = 5;
        t.fixedDistanceCode[n] = static_cast<uint16_t>(ReverseBits(n, 5));
    }
}

constexpr Tables MakeTables()
{
    Tables t{};
    FillLengthTables(t);
    FillDistanceTables(t);
    FillFixedCodes(t);
    return t;
}

// One copy for the whole program, computed by the compiler.
inline constexpr Tables kTables = MakeTables();

// Distance minus 1 -> distance code. Above 255 the codes are 128-aligned, so the upper bits suffice.
inline unsigned DistanceCode(unsigned distance)
{
    return distance < 256 ? kTables.distanceCode[distance] : kTables.distanceCode[256 + (distance >> 7)];
}

} // namespace deflate
