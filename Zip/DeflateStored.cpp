#include "Zip/DeflateBlocks.h"
#include "Zip/DeflateChains.h"
#include "Zip/DeflateCompare.h"
#include "Zip/DeflateTables.h"

#include <cmath>
#include <cstring>

// Input that will not compress (already compressed or encrypted files) goes out in stored blocks
// without the match search. A block's first symbols are a trial: when coding them would save
// almost nothing, the parse stops and the input is copied. While copying, each segment is
// checked cheaply first (its byte frequencies and a probe for repeated strings); the first that
// looks compressible ends the copy and the parse resumes at its start.

using namespace deflate;

namespace {

constexpr unsigned kStoredSegment = 1024;  // bytes checked at a time while copying
constexpr unsigned kMaxStoredBlock = 65535; // the most a stored block can hold
// The most a trial may cover and still join the copy: the window may slide once before the copy
// starts, and the trial's bytes must stay in it.
constexpr int64_t kMaxRawTrial = 16384;
// A trial whose best coding saves less than 1/256 of the bytes stores its block.
constexpr unsigned kTrialMargin = 256;
// A segment whose bytes alone would code at under 7.6 bits each (random bytes measure about 7.8
// over a segment), or with a 32nd of its strings of four seen before, compresses.
constexpr double kCompressibleBitsPerByte = 7.6;
constexpr unsigned kRepeatShare = 32;

// n * log2(n) for the counts a segment can hold, to price its byte frequencies.
struct CountCosts {
    float value[kStoredSegment + 1];
    CountCosts()
    {
        value[0] = 0;
        for (unsigned n = 1; n <= kStoredSegment; ++n)
            value[n] = static_cast<float>(n * std::log2(static_cast<double>(n)));
    }
};

const CountCosts& Costs()
{
    static const CountCosts costs;
    return costs;
}

} // namespace

// The trial, on the first symbols of a block: true when even the best coding of what they cover
// is hardly smaller than the bytes themselves. When it is not smaller at all, those bytes join
// the stored blocks that follow instead of closing a block of their own.
bool DeflateState::TrialSaysStore()
{
    const int64_t covered = static_cast<int64_t>(strStart_) - blockStart_;
    if (level < 4 || blockStart_ < 0 || covered <= 0)
        return false;
    const BlockCost cost = PriceBlock();
    const uint64_t best = cost.fixedBits < cost.dynamicBits ? cost.fixedBits : cost.dynamicBits;
    const uint64_t codedBytes = (best + 3 + 7) >> 3;
    const uint64_t storedBytes = static_cast<uint64_t>(covered) + 5;
    if (codedBytes + storedBytes / kTrialMargin < storedBytes)
        return false;
    trialStaysRaw_ = codedBytes >= storedBytes && covered <= kMaxRawTrial;
    return true;
}

// Whether the next `count` bytes of the lookahead look compressible: their byte frequencies,
// and their strings of four looked up among the latest ones before them. Changes nothing.
bool DeflateState::SegmentCompresses(unsigned count) const
{
    unsigned frequency[256] = {};
    const unsigned end = strStart_ + count;
    const unsigned inputEnd = strStart_ + lookahead_;
    const unsigned limit = strStart_ > kMaxDistance ? strStart_ - kMaxDistance : 0;
    unsigned repeated = 0;
    for (unsigned position = strStart_; position < end; ++position) {
        ++frequency[window_[position]];
        if (position + 4 > inputEnd)
            continue;
        const uint32_t bytes = Load32(window_ + position);
        const unsigned earlier = recent4_[MiddleHash(bytes)];
        if (earlier > limit && earlier < strStart_ && Load32(window_ + earlier) == bytes)
            ++repeated;
    }
    const float* const costs = Costs().value;
    float bits = costs[count];
    for (unsigned byte = 0; byte < 256; ++byte)
        bits -= costs[frequency[byte]];
    return bits < static_cast<float>(kCompressibleBitsPerByte * count) || repeated * kRepeatShare >= count;
}

// Takes the next `count` bytes as raw bytes. Only the table of 4-byte strings learns them, which
// is what the check of the following segments and the resumed parse look up; the chains skip
// them (they never point into the copied stretch, so nothing in them goes stale).
void DeflateState::CopySegment(unsigned count)
{
    const unsigned end = strStart_ + count;
    const unsigned inputEnd = strStart_ + lookahead_;
    for (unsigned position = strStart_; position < end && position + 4 <= inputEnd; ++position)
        recent4_[MiddleHash(Load32(window_ + position))] = static_cast<uint16_t>(position);
    strStart_ = end;
    lookahead_ -= count;
}

// The bytes from blockStart_ to strStart_ as one stored block.
void DeflateState::SendStoredBlock(bool last)
{
    const int64_t available = static_cast<int64_t>(strStart_) - blockStart_;
    if (blockStart_ < 0 || available > kMaxStoredBlock) {
        Fail("stored block outside the window");
        return;
    }
    const unsigned length = static_cast<unsigned>(available);
    SendStored(window_ + blockStart_, length, last);
    AddCompressedBits(3);
    RoundCompressedToByte();
    compressedBytes_ += 4 + static_cast<uint64_t>(length);
    blockStart_ = strStart_;
}

// Copies the input into stored blocks until a segment looks compressible or the input ends.
// Entered right after a block closed; a literal the parse still held is copied with the rest.
void DeflateState::CopyIncompressible()
{
    copyAhead_ = false;
    trialStaysRaw_ = false;
    matchAvailable_ = false;
    matchLength_ = kMinMatch - 1;
    prevLength_ = kMinMatch - 1;
    while (lookahead_ != 0 && !outputFailed_) {
        const unsigned count = lookahead_ < kStoredSegment ? lookahead_ : kStoredSegment;
        if (SegmentCompresses(count))
            break;
        if (static_cast<int64_t>(strStart_) - blockStart_ > kMaxStoredBlock - count)
            SendStoredBlock(false);
        CopySegment(count);
        if (lookahead_ < kMinLookahead && !endOfInput_) {
            // A slide would move the block's first bytes out of the window.
            if (strStart_ >= kWindowSize + kMaxDistance)
                SendStoredBlock(false);
            FillWindow();
        }
    }
    if (outputFailed_)
        return;
    if (lookahead_ == 0) {
        // The end of the input: the copied bytes close the stream.
        if (static_cast<int64_t>(strStart_) > blockStart_) {
            SendStoredBlock(true);
            FinishStream();
        } else {
            FlushBlock(true);
        }
        streamFinished_ = true;
        return;
    }
    if (static_cast<int64_t>(strStart_) > blockStart_)
        SendStoredBlock(false);
}
