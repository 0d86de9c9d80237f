#include "Zip/DeflateBlocks.h"

#include "Zip/DeflateBits.h"

#include <cstring>

// Blocks: where one ends, and which of the three kinds (stored, fixed codes, dynamic codes)
// carries it in the fewest bits.

using namespace deflate;

void DeflateState::InitBlockCoder()
{
    compressedBytes_ = 0;
    compressedBitRemainder_ = 0;
    flushedBytes_ = 0;
    bitBuffer_ = 0;
    bitCount_ = 0;
    outCount = 0;
    outputFailed_ = false;
    copyAhead_ = false;
    trialStaysRaw_ = false;
    fastOutEnd_ = outSize >= 8 ? outSize - 7 : 0;
    StartBlock();
}

void DeflateState::StartBlock()
{
    std::memset(literalTree_.freq, 0, sizeof literalTree_.freq);
    std::memset(distanceTree_.freq, 0, sizeof distanceTree_.freq);
    literalTree_.freq[kEndOfBlock] = 1;
    symbolCount_ = 0;
    distanceCount_ = 0;
    flagCount_ = 0;
    flags_ = 0;
    flagBit_ = 1;
}

// Mostly literals that code well: closing early lets the next block get trees of its own, which
// pays when the input changes character (text after a binary header, say).
bool DeflateState::ShouldCloseEarly() const
{
    uint64_t estimate = static_cast<uint64_t>(symbolCount_) * 8;
    for (int code = 0; code < kDistanceCodes; ++code)
        estimate += static_cast<uint64_t>(distanceTree_.freq[code]) * (5 + kDistanceExtra[code]);
    estimate >>= 3;
    const int64_t inputLength = static_cast<int64_t>(strStart_) - blockStart_;
    return distanceCount_ < symbolCount_ / 2 && static_cast<int64_t>(estimate) < inputLength / 2;
}

// Every 4,096 symbols: whether the block closes here, after its trial (when the first symbols
// say the input won't compress) or early. Out of line: the tally that calls it runs per symbol.
bool DeflateState::CheckpointCloses()
{
    if (symbolCount_ == kTrialSymbols && TrialSaysStore()) {
        copyAhead_ = true;
        return true;
    }
    return ShouldCloseEarly();
}

// Builds the block's dynamic trees and prices the block in both codings.
DeflateState::BlockCost DeflateState::PriceBlock()
{
    BlockCost cost;
    cost.literalMax = BuildTree(literalTree_, kLiteralCodes, kMaxBits);
    cost.distanceMax = BuildTree(distanceTree_, kDistanceCodes, kMaxBits);
    CountCodeLengthRuns(cost.literalMax + 1, cost.distanceMax + 1);
    BuildTree(bitLengthTree_, kBitLengthCodes, kMaxBitLengthBits);
    // Trailing bit-length codes of length 0 are not sent (at least 4 are).
    cost.bitLengthCount = kBitLengthCodes;
    while (cost.bitLengthCount > 4 && bitLengthTree_.length[kBitLengthOrder[cost.bitLengthCount - 1]] == 0)
        --cost.bitLengthCount;

    cost.dynamicBits = 5 + 5 + 4 + 3 * static_cast<uint64_t>(cost.bitLengthCount);
    for (unsigned i = 0; i < lengthTokenCount_; ++i)
        cost.dynamicBits += bitLengthTree_.length[lengthTokens_[i]] + kBitLengthExtra[lengthTokens_[i]];
    for (int n = 0; n < kLiteralCodes; ++n) {
        const uint64_t freq = literalTree_.freq[n];
        cost.dynamicBits += freq * (literalTree_.length[n] + kTables.literalExtra[n]);
        cost.fixedBits += freq * (kTables.fixedLiteralLength[n] + kTables.literalExtra[n]);
    }
    for (int n = 0; n < kDistanceCodes; ++n) {
        const uint64_t freq = distanceTree_.freq[n];
        cost.dynamicBits += freq * (distanceTree_.length[n] + kDistanceExtra[n]);
        cost.fixedBits += freq * (5u + kDistanceExtra[n]);
    }
    return cost;
}

void DeflateState::FlushBlock(bool last)
{
    if (trialStaysRaw_ && !last) {
        // The trial's symbols are dropped: its bytes go out stored with the copy that follows.
        StartBlock();
        return;
    }
    if ((symbolCount_ & 7) != 0)
        flagBuffer_[flagCount_] = static_cast<uint8_t>(flags_);
    SendBlock(PriceBlock(), last);
    StartBlock();
    blockStart_ = strStart_;
    if (last)
        FinishStream();
}

// The cheapest coding of the block, with 3 header bits (and the stored block's alignment and
// 4 length bytes) counted. A stored block needs its input still in the window.
void DeflateState::SendBlock(const BlockCost& cost, bool last)
{
    const uint64_t dynamicBytes = (cost.dynamicBits + 3 + 7) >> 3;
    const uint64_t fixedBytes = (cost.fixedBits + 3 + 7) >> 3;
    const uint64_t optimum = fixedBytes <= dynamicBytes ? fixedBytes : dynamicBytes;
    const int64_t storedLength = static_cast<int64_t>(strStart_) - blockStart_;
    if (blockStart_ >= 0 && storedLength <= 0xffff && static_cast<uint64_t>(storedLength) + 4 <= optimum) {
        SendStoredBlock(last);
    } else if (fixedBytes == optimum) {
        PutBits((1 << 1) | (last ? 1 : 0), 3);
        SendSymbols(kTables.fixedLiteralCode, kTables.fixedLiteralLength, kTables.fixedDistanceCode,
                    kTables.fixedDistanceLength);
        AddCompressedBits(3 + cost.fixedBits);
    } else {
        PutBits((2 << 1) | (last ? 1 : 0), 3);
        SendTreeDescription(cost.literalMax + 1, cost.distanceMax + 1, cost.bitLengthCount);
        SendSymbols(literalTree_.code, literalTree_.length, distanceTree_.code, distanceTree_.length);
        AddCompressedBits(3 + cost.dynamicBits);
    }
}

void DeflateState::FinishStream()
{
    AlignToByte();
    RoundCompressedToByte();
    FlushOutput();
    if (!outputFailed_ && flushedBytes_ != compressedBytes_)
        Fail("bad compressed length");
}

// Length symbol and extra bits of each match length, as one value to send with the tree in use.
void DeflateState::PrepareLengthBits(const uint16_t* literalCode, const uint8_t* literalLength)
{
    for (unsigned lc = 0; lc < 256; ++lc) {
        const unsigned code = kTables.lengthCode[lc];
        const unsigned symbol = 257 + code;
        lengthBits_[lc] = literalCode[symbol] | ((lc - kTables.lengthBase[code]) << literalLength[symbol]);
        lengthBitCount_[lc] = static_cast<uint8_t>(literalLength[symbol] + kLengthExtra[code]);
    }
}

void DeflateState::SendSymbols(const uint16_t* literalCode, const uint8_t* literalLength,
                               const uint16_t* distanceCode, const uint8_t* distanceLength)
{
    PrepareLengthBits(literalCode, literalLength);
    unsigned dx = 0;
    for (unsigned lx = 0, fx = 0; lx < symbolCount_; ++fx) {
        unsigned flag = flagBuffer_[fx];
        const unsigned end = lx + 8 < symbolCount_ ? lx + 8 : symbolCount_;
        for (; lx < end; ++lx, flag >>= 1) {
            const unsigned lc = symbols_[lx];
            if ((flag & 1) == 0) {
                PutBits(literalCode[lc], literalLength[lc]);
                continue;
            }
            // Length and distance, codes and extra bits, in one call: at most 48 bits.
            const unsigned distance = distances_[dx++];
            const unsigned code = DistanceCode(distance);
            const unsigned lengthBits = lengthBitCount_[lc];
            const uint64_t distanceBits =
                distanceCode[code] | ((distance - kTables.distanceBase[code]) << distanceLength[code]);
            PutBits(lengthBits_[lc] | (distanceBits << lengthBits),
                    lengthBits + distanceLength[code] + kDistanceExtra[code]);
        }
    }
    PutBits(literalCode[kEndOfBlock], literalLength[kEndOfBlock]);
}

void DeflateState::SendStored(const unsigned char* data, unsigned length, bool last)
{
    PutBits(last ? 1 : 0, 3);
    AlignToByte();
    PutShort(length);
    PutShort(~length & 0xffff);
    // The bytes go straight from the window to the owner, behind what the buffer holds.
    FlushOutput();
    if (outputFailed_ || length == 0)
        return;
    unsigned remaining = length;
    flush(owner, const_cast<unsigned char*>(data), &remaining);
    if (remaining != 0) {
        outputFailed_ = true;
        fastOutEnd_ = 0;
        Fail("writing the compressed data failed");
        return;
    }
    flushedBytes_ += length;
}
