#include "Zip/Deflate.h"

// The compressor's parts, by concern:
//   DeflateTables.h          format constants and the code tables derived from them
//   DeflateBits.h/.cpp       bit output into the owner's buffer
//   DeflateHuffman.cpp       Huffman code construction and the dynamic trees' description
//   DeflateBlocks.h/.cpp     symbol tally, block splitting and the choice of block kind
//   DeflateMatch.cpp         sliding window, hash chains, lazy and greedy parse
// This file holds what ties them together.

void DeflateState::Fail(const char* text)
{
    if (message == nullptr)
        message = text;
}

bool DeflateState::Ready() const
{
    return levelValid_ && read != nullptr && flush != nullptr && outBuffer != nullptr && outSize >= 2;
}

uint64_t DeflateState::Compress()
{
    if (!levelValid_)
        return 0;
    if (!Ready()) {
        Fail("no callbacks or output buffer");
        return 0;
    }
    fastOutEnd_ = outSize >= 8 && !outputFailed_ ? outSize - 7 : 0;
    if (level <= 3)
        CompressGreedy();
    else
        CompressLazy();
    return compressedBytes_;
}
