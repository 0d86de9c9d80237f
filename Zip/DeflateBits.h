#pragma once
#include "Zip/Deflate.h"

#include <cstring>

// The bit writer's hot path, inline in every part that sends codes: one call per symbol, so a
// function call each would cost more than the work.

// Hands out the pending bits in whole 16-bit units, low byte first.
inline void DeflateState::EmitPendingBits()
{
    if (outCount < fastOutEnd_) {
        // At least 8 bytes free: store the whole bit buffer and keep what is complete.
        std::memcpy(outBuffer + outCount, &bitBuffer_, sizeof bitBuffer_);
        const unsigned units = bitCount_ >> 4;
        outCount += 2 * units;
        bitBuffer_ >>= 16 * units;
        bitCount_ -= 16 * units;
        return;
    }
    while (bitCount_ >= 16) {
        PutShort(static_cast<unsigned>(bitBuffer_ & 0xffff));
        bitBuffer_ >>= 16;
        bitCount_ -= 16;
    }
}

// `count` is at most 48, and fewer than 16 bits are pending between calls, so the 64-bit buffer
// never overflows.
inline void DeflateState::PutBits(uint64_t bits, unsigned count)
{
    bitBuffer_ |= bits << bitCount_;
    bitCount_ += count;
    if (bitCount_ >= 16)
        EmitPendingBits();
}
