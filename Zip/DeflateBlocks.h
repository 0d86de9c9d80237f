#pragma once
#include "Zip/Deflate.h"
#include "Zip/DeflateTables.h"

// Recording a block's symbols, inline in the matcher that produces one per literal or match.

// Records a literal (distance 0) or a match (distance, length minus 3); true when the block
// should close now.
inline bool DeflateState::Tally(unsigned distance, unsigned lengthOrLiteral)
{
    using namespace deflate;
    symbols_[symbolCount_++] = static_cast<uint8_t>(lengthOrLiteral);
    if (distance == 0) {
        ++literalTree_.freq[lengthOrLiteral];
    } else {
        if (distance > kWindowSize || lengthOrLiteral > kMaxMatch - kMinMatch)
            Fail("bad match");
        --distance;
        ++literalTree_.freq[257 + kTables.lengthCode[lengthOrLiteral & 0xff]];
        ++distanceTree_.freq[DistanceCode(distance & kWindowMask)];
        distances_[distanceCount_++] = static_cast<uint16_t>(distance);
        flags_ |= flagBit_;
    }
    flagBit_ <<= 1;
    if ((symbolCount_ & 7) == 0) {
        flagBuffer_[flagCount_++] = static_cast<uint8_t>(flags_);
        flags_ = 0;
        flagBit_ = 1;
    }
    if (level > 2 && (symbolCount_ & 0xfff) == 0 && __builtin_expect(CheckpointCloses(), 0))
        return true;
    return symbolCount_ == kSymbolBufferSize - 1 || distanceCount_ == kSymbolBufferSize;
}
