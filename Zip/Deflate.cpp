#include "Zip/Deflate.h"

#include <cstring>

namespace {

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
constexpr unsigned kHashMask = (1u << kHashBits) - 1;
constexpr unsigned kHashShift = 5; // three shifts push a byte out of the 15-bit hash
constexpr unsigned kSymbolBufferSize = 0x8000;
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

struct LevelParameters {
    unsigned good;
    unsigned lazy;
    unsigned nice;
    unsigned chain;
};

constexpr LevelParameters kLevels[9] = {
    {0, 0, 0, 0},          // not a level
    {4, 4, 8, 4},          {4, 5, 16, 8},     {4, 6, 32, 32},     {4, 4, 16, 16},
    {8, 16, 32, 32},       {8, 16, 128, 128}, {8, 32, 128, 256},  {32, 128, 258, 1024},
};

constexpr uint8_t kLengthExtra[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[kDistanceCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kBitLengthExtra[kBitLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which the bit-length code lengths are sent: the likely ones first.
constexpr uint8_t kBitLengthOrder[kBitLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr unsigned ReverseBits(unsigned code, int length)
{
    unsigned result = 0;
    for (int i = 0; i < length; ++i) {
        result = (result << 1) | (code & 1);
        code >>= 1;
    }
    return result;
}

// Code tables and the fixed trees, computed by the compiler.
struct Tables {
    uint8_t lengthCode[256];         // match length minus 3 -> length code 0..28
    uint8_t lengthBase[kLengthCodes]; // first match length minus 3 of each code
    uint8_t distanceCode[512];       // see DistanceCode
    uint16_t distanceBase[kDistanceCodes]; // first distance minus 1 of each code
    uint8_t literalExtra[kLiteralCodes];
    uint16_t fixedLiteralCode[kLiteralCodes];
    uint8_t fixedLiteralLength[kLiteralCodes];
    uint16_t fixedDistanceCode[kDistanceCodes];
    uint8_t fixedDistanceLength[kDistanceCodes];
};

constexpr Tables MakeTables()
{
    Tables t{};
    unsigned length = 0;
    for (int code = 0; code < kLengthCodes - 1; ++code) {
        t.lengthBase[code] = static_cast<uint8_t>(length);
        for (unsigned n = 0; n < (1u << kLengthExtra[code]); ++n)
            t.lengthCode[length++] = static_cast<uint8_t>(code);
    }
    // Length 258 has a code of its own, taking the slot 284 would otherwise cover.
    t.lengthBase[kLengthCodes - 1] = 255;
    t.lengthCode[255] = kLengthCodes - 1;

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

    for (int code = 0; code < kLengthCodes; ++code)
        t.literalExtra[257 + code] = kLengthExtra[code];

    // RFC 1951 3.2.6: 0-143 8 bits, 144-255 9, 256-279 7, 280-287 8; canonical over all 288.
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
    return t;
}

constexpr Tables kTables = MakeTables();

// Distance minus 1 -> distance code. Above 255 the codes are 128-aligned, so the upper bits suffice.
inline unsigned DistanceCode(unsigned distance)
{
    return distance < 256 ? kTables.distanceCode[distance] : kTables.distanceCode[256 + (distance >> 7)];
}

inline uint16_t Load16(const unsigned char* p)
{
    uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

inline uint64_t Load64(const unsigned char* p)
{
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

const char kBadPackLevel[] = "bad pack level";

} // namespace

void DeflateState::Fail(const char* text)
{
    if (message == nullptr)
        message = text;
}

bool DeflateState::Ready() const
{
    return levelValid_ && read != nullptr && flush != nullptr && outBuffer != nullptr && outSize >= 2;
}

// ---------------------------------------------------------------------------------------------
// Output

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

// `count` is at most 48, and fewer than 16 bits are pending between calls.
inline void DeflateState::PutBits(uint64_t bits, unsigned count)
{
    bitBuffer_ |= bits << bitCount_;
    bitCount_ += count;
    if (bitCount_ >= 16)
        EmitPendingBits();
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

void DeflateState::AddCompressedBits(uint64_t bits)
{
    const uint64_t total = compressedBitRemainder_ + bits;
    compressedBytes_ += total >> 3;
    compressedBitRemainder_ = static_cast<unsigned>(total & 7);
}

// ---------------------------------------------------------------------------------------------
// Block coding

void DeflateState::InitBlockCoder()
{
    compressedBytes_ = 0;
    compressedBitRemainder_ = 0;
    flushedBytes_ = 0;
    bitBuffer_ = 0;
    bitCount_ = 0;
    outCount = 0;
    outputFailed_ = false;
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

// Records a literal (distance 0) or a match (distance, length minus 3); true when the block
// should close now.
inline bool DeflateState::Tally(unsigned distance, unsigned lengthOrLiteral)
{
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
    if (level > 2 && (symbolCount_ & 0xfff) == 0) {
        // Mostly literals that code well: close early so the next block gets trees of its own.
        uint64_t estimate = static_cast<uint64_t>(symbolCount_) * 8;
        for (int code = 0; code < kDistanceCodes; ++code)
            estimate += static_cast<uint64_t>(distanceTree_.freq[code]) * (5 + kDistanceExtra[code]);
        estimate >>= 3;
        const int64_t inputLength = static_cast<int64_t>(strStart_) - blockStart_;
        if (distanceCount_ < symbolCount_ / 2 && static_cast<int64_t>(estimate) < inputLength / 2)
            return true;
    }
    return symbolCount_ == kSymbolBufferSize - 1 || distanceCount_ == kSymbolBufferSize;
}

void DeflateState::SiftDown(int k, int heapLength)
{
    // Lighter first; among equal weights the shallower, which keeps the tree flat.
    auto lighter = [this](int a, int b) {
        return weight_[a] < weight_[b] || (weight_[a] == weight_[b] && depth_[a] <= depth_[b]);
    };
    const int node = heap_[k];
    int child = k * 2;
    while (child <= heapLength) {
        if (child < heapLength && lighter(heap_[child + 1], heap_[child]))
            ++child;
        if (lighter(node, heap_[child]))
            break;
        heap_[k] = heap_[child];
        k = child;
        child *= 2;
    }
    heap_[k] = node;
}

// Huffman code lengths of at most maxBits for tree.freq[0..symbols), then the canonical codes.
// Returns the highest symbol with a code.
int DeflateState::BuildTree(Tree& tree, int symbols, int maxBits)
{
    int heapLength = 0;
    int maxCode = -1;
    for (int n = 0; n < symbols; ++n) {
        tree.length[n] = 0;
        if (tree.freq[n] != 0) {
            heap_[++heapLength] = n;
            weight_[n] = tree.freq[n];
            depth_[n] = 0;
            maxCode = n;
        }
    }
    // Inflaters want a complete code of at least two symbols (a distance tree even when the
    // block has no matches), so a block with fewer gets unused symbols to make up two codes.
    while (heapLength < 2) {
        const int n = maxCode < 2 ? ++maxCode : 0;
        heap_[++heapLength] = n;
        weight_[n] = 1;
        depth_[n] = 0;
    }
    for (int k = heapLength / 2; k >= 1; --k)
        SiftDown(k, heapLength);

    int next = symbols; // internal nodes follow the leaves
    int orderStart = kMaxNodes;
    while (heapLength >= 2) {
        const int lightest = heap_[1];
        heap_[1] = heap_[heapLength--];
        SiftDown(1, heapLength);
        const int second = heap_[1];
        order_[--orderStart] = lightest;
        order_[--orderStart] = second;
        weight_[next] = weight_[lightest] + weight_[second];
        depth_[next] = static_cast<uint8_t>((depth_[lightest] > depth_[second] ? depth_[lightest] : depth_[second]) + 1);
        parent_[lightest] = parent_[second] = static_cast<uint16_t>(next);
        heap_[1] = next++;
        SiftDown(1, heapLength);
    }
    order_[--orderStart] = heap_[1];

    // Depths from the root down; parents precede their children in order_.
    int lengthCount[kMaxBits + 2] = {};
    bool clamped = false;
    nodeLength_[order_[orderStart]] = 0;
    for (int h = orderStart + 1; h < kMaxNodes; ++h) {
        const int n = order_[h];
        int bits = nodeLength_[parent_[n]] + 1;
        if (bits > maxBits) {
            bits = maxBits;
            clamped = true;
        }
        nodeLength_[n] = static_cast<uint8_t>(bits);
        if (n < symbols)
            ++lengthCount[bits];
    }

    if (clamped) {
        // Clamping oversubscribed the code. Each step below turns a leaf above the limit into the
        // parent of itself and one leaf taken from the limit, which lowers the Kraft sum by one
        // unit of the longest code, until the code is exactly complete again.
        int64_t kraft = 0;
        for (int bits = 1; bits <= maxBits; ++bits)
            kraft += static_cast<int64_t>(lengthCount[bits]) << (maxBits - bits);
        while (kraft > (int64_t(1) << maxBits)) {
            int bits = maxBits - 1;
            while (bits > 0 && lengthCount[bits] == 0)
                --bits;
            if (bits == 0 || lengthCount[maxBits] == 0) {
                Fail("bad code lengths");
                break;
            }
            --lengthCount[bits];
            lengthCount[bits + 1] += 2;
            --lengthCount[maxBits];
            --kraft;
        }
        // The longest codes go to the leaves that left the heap first, the least frequent.
        int h = kMaxNodes;
        for (int bits = maxBits; bits >= 1; --bits) {
            for (int remaining = lengthCount[bits]; remaining > 0;) {
                const int n = order_[--h];
                if (n >= symbols)
                    continue;
                tree.length[n] = static_cast<uint8_t>(bits);
                --remaining;
            }
        }
    } else {
        for (int h = orderStart + 1; h < kMaxNodes; ++h) {
            const int n = order_[h];
            if (n < symbols)
                tree.length[n] = nodeLength_[n];
        }
    }

    // Canonical codes (RFC 1951 3.2.2), and a check that the code is complete.
    int count[kMaxBits + 1] = {};
    int64_t kraft = 0;
    for (int n = 0; n <= maxCode; ++n) {
        ++count[tree.length[n]];
        if (tree.length[n] != 0)
            kraft += int64_t(1) << (maxBits - tree.length[n]);
    }
    if (kraft != (int64_t(1) << maxBits))
        Fail("bad code lengths");
    count[0] = 0;
    unsigned nextCode[kMaxBits + 1] = {};
    unsigned code = 0;
    for (int bits = 1; bits <= kMaxBits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        nextCode[bits] = code;
    }
    for (int n = 0; n <= maxCode; ++n) {
        const int length = tree.length[n];
        if (length != 0)
            tree.code[n] = static_cast<uint16_t>(ReverseBits(nextCode[length]++, length));
    }
    tree.maxCode = maxCode;
    return maxCode;
}

// Run-length codes the literal/length and distance code lengths as one sequence (runs may cross
// from one tree into the other) and counts the bit-length symbols.
void DeflateState::CountCodeLengthRuns(int literalCount, int distanceCount)
{
    auto lengthAt = [&](int i) {
        return i < literalCount ? literalTree_.length[i] : distanceTree_.length[i - literalCount];
    };
    std::memset(bitLengthTree_.freq, 0, sizeof bitLengthTree_.freq);
    lengthTokenCount_ = 0;
    auto add = [this](int symbol, int extra) {
        lengthTokens_[lengthTokenCount_] = static_cast<uint8_t>(symbol);
        lengthTokenExtra_[lengthTokenCount_++] = static_cast<uint8_t>(extra);
        ++bitLengthTree_.freq[symbol];
    };
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        const int value = lengthAt(i);
        int run = 1;
        while (i + run < total && lengthAt(i + run) == value)
            ++run;
        i += run;
        if (value == 0) {
            while (run >= 11) {
                const int take = run < 138 ? run : 138;
                add(kRepeatZeroLong, take - 11);
                run -= take;
            }
            if (run >= 3) {
                add(kRepeatZero, run - 3);
                run = 0;
            }
        } else {
            add(value, 0);
            --run;
            while (run >= 3) {
                const int take = run < 6 ? run : 6;
                add(kRepeatPrevious, take - 3);
                run -= take;
            }
        }
        for (; run > 0; --run)
            add(value, 0);
    }
}

void DeflateState::SendTreeDescription(int literalCount, int distanceCount, int bitLengthCount)
{
    PutBits(literalCount - 257, 5);
    PutBits(distanceCount - 1, 5);
    PutBits(bitLengthCount - 4, 4);
    for (int i = 0; i < bitLengthCount; ++i)
        PutBits(bitLengthTree_.length[kBitLengthOrder[i]], 3);
    for (unsigned i = 0; i < lengthTokenCount_; ++i) {
        const int symbol = lengthTokens_[i];
        const unsigned length = bitLengthTree_.length[symbol];
        PutBits(bitLengthTree_.code[symbol] | (static_cast<uint64_t>(lengthTokenExtra_[i]) << length),
                length + kBitLengthExtra[symbol]);
    }
}

void DeflateState::SendSymbols(const uint16_t* literalCode, const uint8_t* literalLength,
                               const uint16_t* distanceCode, const uint8_t* distanceLength)
{
    // Length symbol and extra bits sent together, per match length.
    for (unsigned lc = 0; lc < 256; ++lc) {
        const unsigned code = kTables.lengthCode[lc];
        const unsigned symbol = 257 + code;
        lengthBits_[lc] = literalCode[symbol] | ((lc - kTables.lengthBase[code]) << literalLength[symbol]);
        lengthBitCount_[lc] = static_cast<uint8_t>(literalLength[symbol] + kLengthExtra[code]);
    }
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

void DeflateState::FlushBlock(bool last)
{
    if ((symbolCount_ & 7) != 0)
        flagBuffer_[flagCount_] = static_cast<uint8_t>(flags_);

    const int literalMax = BuildTree(literalTree_, kLiteralCodes, kMaxBits);
    const int distanceMax = BuildTree(distanceTree_, kDistanceCodes, kMaxBits);
    CountCodeLengthRuns(literalMax + 1, distanceMax + 1);
    BuildTree(bitLengthTree_, kBitLengthCodes, kMaxBitLengthBits);
    int bitLengthCount = kBitLengthCodes;
    while (bitLengthCount > 4 && bitLengthTree_.length[kBitLengthOrder[bitLengthCount - 1]] == 0)
        --bitLengthCount;

    uint64_t dynamicBits = 5 + 5 + 4 + 3 * static_cast<uint64_t>(bitLengthCount);
    for (unsigned i = 0; i < lengthTokenCount_; ++i)
        dynamicBits += bitLengthTree_.length[lengthTokens_[i]] + kBitLengthExtra[lengthTokens_[i]];
    uint64_t fixedBits = 0;
    for (int n = 0; n < kLiteralCodes; ++n) {
        const uint64_t freq = literalTree_.freq[n];
        dynamicBits += freq * (literalTree_.length[n] + kTables.literalExtra[n]);
        fixedBits += freq * (kTables.fixedLiteralLength[n] + kTables.literalExtra[n]);
    }
    for (int n = 0; n < kDistanceCodes; ++n) {
        const uint64_t freq = distanceTree_.freq[n];
        dynamicBits += freq * (distanceTree_.length[n] + kDistanceExtra[n]);
        fixedBits += freq * (5u + kDistanceExtra[n]);
    }
    const uint64_t dynamicBytes = (dynamicBits + 3 + 7) >> 3;
    const uint64_t fixedBytes = (fixedBits + 3 + 7) >> 3;
    const uint64_t optimum = fixedBytes <= dynamicBytes ? fixedBytes : dynamicBytes;

    const int64_t storedLength = static_cast<int64_t>(strStart_) - blockStart_;
    if (blockStart_ >= 0 && storedLength <= 0xffff && static_cast<uint64_t>(storedLength) + 4 <= optimum) {
        SendStored(window_ + blockStart_, static_cast<unsigned>(storedLength), last);
        AddCompressedBits(3);
        if (compressedBitRemainder_ != 0) {
            ++compressedBytes_;
            compressedBitRemainder_ = 0;
        }
        compressedBytes_ += 4 + static_cast<uint64_t>(storedLength);
    } else if (fixedBytes == optimum) {
        PutBits((1 << 1) | (last ? 1 : 0), 3);
        SendSymbols(kTables.fixedLiteralCode, kTables.fixedLiteralLength, kTables.fixedDistanceCode,
                    kTables.fixedDistanceLength);
        AddCompressedBits(3 + fixedBits);
    } else {
        PutBits((2 << 1) | (last ? 1 : 0), 3);
        SendTreeDescription(literalMax + 1, distanceMax + 1, bitLengthCount);
        SendSymbols(literalTree_.code, literalTree_.length, distanceTree_.code, distanceTree_.length);
        AddCompressedBits(3 + dynamicBits);
    }
    StartBlock();
    blockStart_ = strStart_;

    if (last) {
        AlignToByte();
        if (compressedBitRemainder_ != 0) {
            ++compressedBytes_;
            compressedBitRemainder_ = 0;
        }
        FlushOutput();
        if (!outputFailed_ && flushedBytes_ != compressedBytes_)
            Fail("bad compressed length");
    }
}

// ---------------------------------------------------------------------------------------------
// Matching

void DeflateState::InitMatcher(int level, uint16_t* flags)
{
    this->level = level;
    levelValid_ = level >= 1 && level <= 8;
    if (!levelValid_) {
        Fail(kBadPackLevel);
        return;
    }
    const LevelParameters& parameters = kLevels[level];
    goodLength_ = parameters.good;
    maxLazy_ = parameters.lazy;
    niceLength_ = parameters.nice;
    maxChain_ = parameters.chain;
    if (flags != nullptr) {
        if (level <= 2)
            *flags |= 4;
        else if (level >= 8)
            *flags |= 2;
    }

    std::memset(head_, 0, sizeof head_);
    // Match compares may look past the input's end; zeros there keep the output independent of
    // whatever the state compressed before.
    std::memset(window_, 0, sizeof window_);
    strStart_ = 0;
    blockStart_ = 0;
    matchStart_ = 0;
    prevMatch_ = 0;
    matchLength_ = kMinMatch - 1;
    prevLength_ = kMinMatch - 1;
    matchAvailable_ = false;
    endOfInput_ = false;
    lookahead_ = 0;
    hash_ = 0;
    if (read == nullptr)
        return;

    const int count = read(owner, window_, kWindowBytes);
    if (count <= 0) {
        endOfInput_ = true;
        return;
    }
    lookahead_ = static_cast<unsigned>(count) <= kWindowBytes ? static_cast<unsigned>(count) : kWindowBytes;
    if (static_cast<unsigned>(count) > kWindowBytes)
        Fail("window overrun");
    while (lookahead_ < kMinLookahead && !endOfInput_)
        FillWindow();
    hash_ = ((hash_ << kHashShift) ^ window_[0]) & kHashMask;
    hash_ = ((hash_ << kHashShift) ^ window_[1]) & kHashMask;
}

void DeflateState::SlideWindow()
{
    std::memcpy(window_, window_ + kWindowSize, kWindowSize);
    matchStart_ -= kWindowSize;
    strStart_ -= kWindowSize;
    blockStart_ -= kWindowSize;
    // Positions that slid out become 0, which ends a chain.
    for (unsigned i = 0; i < kHashSize; ++i)
        head_[i] = static_cast<uint16_t>(head_[i] >= kWindowSize ? head_[i] - kWindowSize : 0);
    for (unsigned i = 0; i < kWindowSize; ++i)
        prev_[i] = static_cast<uint16_t>(prev_[i] >= kWindowSize ? prev_[i] - kWindowSize : 0);
}

// Called while the lookahead is short: slides once the position has passed the upper half far
// enough, then reads as much as fits behind the lookahead.
void DeflateState::FillWindow()
{
    do {
        if (strStart_ >= kWindowSize + kMaxDistance)
            SlideWindow();
        const unsigned end = strStart_ + lookahead_;
        if (end >= kWindowBytes) {
            Fail("window overrun");
            endOfInput_ = true;
            return;
        }
        const unsigned room = kWindowBytes - end;
        const int count = read(owner, window_ + end, room);
        if (count <= 0) {
            endOfInput_ = true;
            return;
        }
        if (static_cast<unsigned>(count) > room) {
            Fail("window overrun");
            lookahead_ += room;
        } else {
            lookahead_ += static_cast<unsigned>(count);
        }
    } while (lookahead_ < kMinLookahead && !endOfInput_);
}

// Adds the string at `position` to its chain; returns the previous head (0: none).
inline unsigned DeflateState::InsertString(unsigned position)
{
    hash_ = ((hash_ << kHashShift) ^ window_[position + kMinMatch - 1]) & kHashMask;
    const unsigned head = head_[hash_];
    prev_[position & kWindowMask] = static_cast<uint16_t>(head);
    head_[hash_] = static_cast<uint16_t>(position);
    return head;
}

// The longest match for the string at strStart_ along the chain from `chainHead`, if longer than
// prevLength_; sets matchStart_ when it finds one.
unsigned DeflateState::LongestMatch(unsigned chainHead)
{
    unsigned chain = maxChain_;
    if (prevLength_ >= goodLength_)
        chain >>= 2;
    const unsigned char* const scan = window_ + strStart_;
    const unsigned limit = strStart_ > kMaxDistance ? strStart_ - kMaxDistance : 0;
    const unsigned nice = niceLength_;
    unsigned bestLength = prevLength_;
    const uint16_t scanStart = Load16(scan);
    uint16_t scanEnd = Load16(scan + bestLength - 1);
    unsigned current = chainHead;
    do {
        const unsigned char* const match = window_ + current;
        // Only a candidate that agrees at the last byte of the best match so far, where most
        // candidates differ, and at the first two bytes can do better.
        if (Load16(match + bestLength - 1) != scanEnd || Load16(match) != scanStart)
            continue;
        unsigned length = 2;
        for (;;) {
            const uint64_t difference = Load64(scan + length) ^ Load64(match + length);
            if (difference != 0) {
                length += static_cast<unsigned>(__builtin_ctzll(difference)) >> 3;
                break;
            }
            length += 8;
            if (length >= kMaxMatch) {
                length = kMaxMatch;
                break;
            }
        }
        if (length > bestLength) {
            matchStart_ = current;
            bestLength = length;
            if (length >= nice)
                break;
            scanEnd = Load16(scan + bestLength - 1);
        }
    } while ((current = prev_[current & kWindowMask]) > limit && --chain != 0);
    return bestLength;
}

void DeflateState::CompressLazy()
{
    while (lookahead_ != 0) {
        const unsigned chainHead = lookahead_ >= kMinMatch ? InsertString(strStart_) : 0;
        prevLength_ = matchLength_;
        prevMatch_ = matchStart_;
        matchLength_ = kMinMatch - 1;
        if (chainHead != 0 && prevLength_ < maxLazy_ && strStart_ - chainHead <= kMaxDistance) {
            if (niceLength_ > lookahead_)
                niceLength_ = lookahead_;
            matchLength_ = LongestMatch(chainHead);
            if (matchLength_ > lookahead_)
                matchLength_ = lookahead_;
            if (matchLength_ == kMinMatch && strStart_ - matchStart_ > kFarMatch)
                matchLength_ = kMinMatch - 1;
        }
        if (prevLength_ >= kMinMatch && matchLength_ <= prevLength_) {
            // The match at the previous position is at least as good: take it.
            const bool close = Tally(strStart_ - 1 - prevMatch_, prevLength_ - kMinMatch);
            const unsigned inputEnd = strStart_ + lookahead_;
            const unsigned last = strStart_ + prevLength_ - 2; // last position the match covers
            lookahead_ -= prevLength_ - 1;
            if (last + kMinMatch <= inputEnd) {
                while (++strStart_ <= last)
                    InsertString(strStart_);
            } else {
                while (++strStart_ <= last)
                    if (strStart_ + kMinMatch <= inputEnd)
                        InsertString(strStart_);
            }
            matchAvailable_ = false;
            matchLength_ = kMinMatch - 1;
            if (close)
                FlushBlock(false);
        } else if (matchAvailable_) {
            // No match at the previous position, or a better one here: the previous byte is a literal.
            const bool close = Tally(0, window_[strStart_ - 1]);
            if (close)
                FlushBlock(false);
            ++strStart_;
            --lookahead_;
        } else {
            matchAvailable_ = true;
            ++strStart_;
            --lookahead_;
        }
        if (lookahead_ < kMinLookahead && !endOfInput_)
            FillWindow();
        if (outputFailed_)
            return;
    }
    if (matchAvailable_)
        Tally(0, window_[strStart_ - 1]);
    FlushBlock(true);
}

void DeflateState::CompressGreedy()
{
    matchLength_ = 0;
    while (lookahead_ != 0) {
        const unsigned chainHead = lookahead_ >= kMinMatch ? InsertString(strStart_) : 0;
        if (chainHead != 0 && strStart_ - chainHead <= kMaxDistance) {
            if (niceLength_ > lookahead_)
                niceLength_ = lookahead_;
            matchLength_ = LongestMatch(chainHead);
            if (matchLength_ > lookahead_)
                matchLength_ = lookahead_;
        }
        bool close;
        if (matchLength_ >= kMinMatch) {
            close = Tally(strStart_ - matchStart_, matchLength_ - kMinMatch);
            lookahead_ -= matchLength_;
            if (matchLength_ <= maxLazy_ && lookahead_ >= kMinMatch) {
                // Short match: its strings go into the chains.
                while (--matchLength_ != 0)
                    InsertString(++strStart_);
                ++strStart_;
            } else {
                // Long match: skip it and restart the hash at the new position.
                strStart_ += matchLength_;
                matchLength_ = 0;
                hash_ = window_[strStart_];
                hash_ = ((hash_ << kHashShift) ^ window_[strStart_ + 1]) & kHashMask;
            }
        } else {
            close = Tally(0, window_[strStart_]);
            --lookahead_;
            ++strStart_;
        }
        if (close)
            FlushBlock(false);
        if (lookahead_ < kMinLookahead && !endOfInput_)
            FillWindow();
        if (outputFailed_)
            return;
    }
    FlushBlock(true);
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
