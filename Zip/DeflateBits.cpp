#include "Zip/DeflateBits.h"

// The byte side of the bit writer: the owner's output buffer, handed to the flush callback when
// full. After a failed flush nothing more is written into the buffer, which the owner may still
// be looking at.

void DeflateState::FlushOutput()
{
    if (outputFailed_ || outCount == 0)
        return;
    const unsigned count = outCount;
    flush(owner, outBuffer, &outCount);
    if (outCount != 0) {
        // The buffer stays as the failed write left it; nothing more goes into it.
        outputFailed_ = true;
        fastOutEnd_ = 0;
        Fail("writing the compressed data failed");
        return;
    }
    flushedBytes_ += count;
}

void DeflateState::PutShort(unsigned value)
{
    if (outSize - outCount < 2)
        FlushOutput();
    if (outputFailed_)
        return;
    outBuffer[outCount] = static_cast<unsigned char>(value);
    outBuffer[outCount + 1] = static_cast<unsigned char>(value >> 8);
    outCount += 2;
}

void DeflateState::PutByte(unsigned value)
{
    if (outSize - outCount < 2)
        FlushOutput();
    if (outputFailed_)
        return;
    outBuffer[outCount++] = static_cast<unsigned char>(value);
}

void DeflateState::AlignToByte()
{
    if (bitCount_ > 8)
        PutShort(static_cast<unsigned>(bitBuffer_ & 0xffff));
    else if (bitCount_ > 0)
        PutByte(static_cast<unsigned>(bitBuffer_ & 0xff));
    bitBuffer_ = 0;
    bitCount_ = 0;
}

// The running total of what the blocks should produce, checked against what was flushed at the
// end: a mismatch means the coder and its cost model disagree.
void DeflateState::AddCompressedBits(uint64_t bits)
{
    const uint64_t total = compressedBitRemainder_ + bits;
    compressedBytes_ += total >> 3;
    compressedBitRemainder_ = static_cast<unsigned>(total & 7);
}

void DeflateState::RoundCompressedToByte()
{
    if (compressedBitRemainder_ != 0) {
        ++compressedBytes_;
        compressedBitRemainder_ = 0;
    }
}
