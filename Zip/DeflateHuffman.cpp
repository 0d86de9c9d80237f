#include "Zip/DeflateBits.h"
#include "Zip/DeflateTables.h"

#include <cstring>

// Huffman codes of a block (RFC 1951 3.2.2) built from its symbol counts, limited in length, and
// the description of the dynamic codes that precedes a dynamic block (3.2.7).

using namespace deflate;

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

// Every used symbol becomes a leaf on the heap. Returns the heap's length and the highest symbol
// with a code.
int DeflateState::PlantLeaves(Tree& tree, int symbols, int& maxCode)
{
    int heapLength = 0;
    maxCode = -1;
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
    return heapLength;
}

// Joins the two lightest nodes under a new one until one is left. order_[start..] then lists the
// nodes in the order they left the heap, root first, so parents precede their children; returns
// that start.
int DeflateState::MergeNodes(int heapLength, int symbols)
{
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
    return orderStart;
}

// Each node's depth, cut at maxBits, and the number of leaves of each length. True when a depth
// was cut: the lengths then oversubscribe the code and need LimitLengths.
bool DeflateState::CountDepths(int orderStart, int symbols, int maxBits, int* lengthCount)
{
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
    return clamped;
}

void DeflateState::TakeDepths(Tree& tree, int symbols, int orderStart)
{
    for (int h = orderStart + 1; h < kMaxNodes; ++h) {
        const int n = order_[h];
        if (n < symbols)
            tree.length[n] = nodeLength_[n];
    }
}

// Clamping oversubscribed the code. Each step turns a leaf above the limit into the parent of
// itself and one leaf taken from the limit, which lowers the Kraft sum by one unit of the
// longest code, until the code is exactly complete again. The longest codes then go to the leaves
// that left the heap first, the least frequent.
void DeflateState::LimitLengths(Tree& tree, int symbols, int maxBits, int* lengthCount)
{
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
}

// Canonical codes from the lengths (RFC 1951 3.2.2), after a check that the code is complete:
// an incomplete or oversubscribed one would not inflate.
void DeflateState::AssignCodes(Tree& tree, int maxCode, int maxBits)
{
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
}

// Huffman code lengths of at most maxBits for tree.freq[0..symbols), then the canonical codes.
// Returns the highest symbol with a code.
int DeflateState::BuildTree(Tree& tree, int symbols, int maxBits)
{
    int maxCode = -1;
    const int heapLength = PlantLeaves(tree, symbols, maxCode);
    const int orderStart = MergeNodes(heapLength, symbols);
    int lengthCount[kMaxBits + 2] = {};
    if (CountDepths(orderStart, symbols, maxBits, lengthCount))
        LimitLengths(tree, symbols, maxBits, lengthCount);
    else
        TakeDepths(tree, symbols, orderStart);
    AssignCodes(tree, maxCode, maxBits);
    tree.maxCode = maxCode;
    return maxCode;
}

// Run-length codes the literal/length and distance code lengths as one sequence (runs may cross
// from one tree into the other, which RFC 1951 allows and which saves bits) and counts the
// bit-length symbols for their own tree.
void DeflateState::CountCodeLengthRuns(int literalCount, int distanceCount)
{
    auto lengthAt = [&](int i) {
        return i < literalCount ? literalTree_.length[i] : distanceTree_.length[i - literalCount];
    };
    std::memset(bitLengthTree_.freq, 0, sizeof bitLengthTree_.freq);
    lengthTokenCount_ = 0;
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        const int value = lengthAt(i);
        int run = 1;
        while (i + run < total && lengthAt(i + run) == value)
            ++run;
        i += run;
        AddLengthRun(value, run);
    }
}

// One run of equal code lengths as bit-length symbols: zeros in runs of up to 138, other lengths
// once and then repeated in runs of up to 6; what is too short for a repeat goes out one by one.
void DeflateState::AddLengthRun(int value, int run)
{
    if (value == 0) {
        while (run >= 11) {
            const int take = run < 138 ? run : 138;
            AddLengthToken(kRepeatZeroLong, take - 11);
            run -= take;
        }
        if (run >= 3) {
            AddLengthToken(kRepeatZero, run - 3);
            run = 0;
        }
    } else {
        AddLengthToken(value, 0);
        --run;
        while (run >= 3) {
            const int take = run < 6 ? run : 6;
            AddLengthToken(kRepeatPrevious, take - 3);
            run -= take;
        }
    }
    for (; run > 0; --run)
        AddLengthToken(value, 0);
}

void DeflateState::AddLengthToken(int symbol, int extra)
{
    lengthTokens_[lengthTokenCount_] = static_cast<uint8_t>(symbol);
    lengthTokenExtra_[lengthTokenCount_++] = static_cast<uint8_t>(extra);
    ++bitLengthTree_.freq[symbol];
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
