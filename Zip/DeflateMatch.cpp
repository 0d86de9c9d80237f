#include "Zip/DeflateBlocks.h"
#include "Zip/DeflateTables.h"

#include <cstring>

// The match finder: a sliding window over the input, hash chains of the positions where each
// 3-byte string occurred, and the parse that turns the input into literals and back-references,
// lazily (a match is taken only when the next position does not start a longer one) for levels 4
// and up, greedily below.

using namespace deflate;

namespace {

struct LevelParameters {
    unsigned good;  // a previous match this long makes the search look at a quarter of the chain
    unsigned lazy;  // a previous match this long is taken without looking further
    unsigned nice;  // a match this long ends the search
    unsigned chain; // the most chain links followed
};

constexpr LevelParameters kLevels[9] = {
    {0, 0, 0, 0},          // not a level
    {4, 4, 8, 4},          {4, 5, 16, 8},     {4, 6, 32, 32},     {4, 4, 16, 16},
    {8, 16, 32, 32},       {8, 16, 128, 128}, {8, 32, 128, 256},  {32, 128, 258, 1024},
};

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

// How far `scan` and `match` agree from `length` on, at most kMaxMatch, compared 8 bytes at a
// time: the first differing bit of the XOR gives the first differing byte.
inline unsigned MatchLength(const unsigned char* scan, const unsigned char* match, unsigned length)
{
    for (;;) {
        const uint64_t difference = Load64(scan + length) ^ Load64(match + length);
        if (difference != 0)
            return length + (static_cast<unsigned>(__builtin_ctzll(difference)) >> 3);
        length += 8;
        if (length >= kMaxMatch)
            return kMaxMatch;
    }
}

const char kBadPackLevel[] = "bad pack level";

} // namespace

void DeflateState::InitMatcher(int level, uint16_t* flags)
{
    if (!TakeLevel(level, flags))
        return;
    ResetMatcher();
    if (read != nullptr)
        ReadFirstWindow();
}

// The level's parameters, and its zip general-purpose flag bits.
bool DeflateState::TakeLevel(int level, uint16_t* flags)
{
    this->level = level;
    levelValid_ = level >= 1 && level <= 8;
    if (!levelValid_) {
        Fail(kBadPackLevel);
        return false;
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
    return true;
}

void DeflateState::ResetMatcher()
{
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
}

// Fills the whole window at once, then primes the hash with the first two bytes so that the
// first insertion completes a 3-byte hash.
void DeflateState::ReadFirstWindow()
{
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
        const unsigned length = MatchLength(scan, match, 2);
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

// A match searched only when it can matter: a chain to follow, a previous match short enough
// to be beaten, a candidate within reach. Matches never run past the input, and a 3-byte match
// far back costs more than its literals.
inline void DeflateState::FindLazyMatch()
{
    const unsigned chainHead = lookahead_ >= kMinMatch ? InsertString(strStart_) : 0;
    prevLength_ = matchLength_;
    prevMatch_ = matchStart_;
    matchLength_ = kMinMatch - 1;
    if (chainHead == 0 || prevLength_ >= maxLazy_ || strStart_ - chainHead > kMaxDistance)
        return;
    if (niceLength_ > lookahead_)
        niceLength_ = lookahead_;
    matchLength_ = LongestMatch(chainHead);
    if (matchLength_ > lookahead_)
        matchLength_ = lookahead_;
    if (matchLength_ == kMinMatch && strStart_ - matchStart_ > kFarMatch)
        matchLength_ = kMinMatch - 1;
}

// The match at the previous position is at least as good as this one: it is sent, and every
// string it covers goes into the chains (those that still have three bytes of input).
inline void DeflateState::TakePreviousMatch()
{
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
}

void DeflateState::CompressLazy()
{
    while (lookahead_ != 0) {
        FindLazyMatch();
        if (prevLength_ >= kMinMatch && matchLength_ <= prevLength_) {
            TakePreviousMatch();
        } else {
            // No match at the previous position, or a better one here: the previous byte (if
            // any) is a literal, and this position waits to see what the next one offers.
            if (matchAvailable_ && Tally(0, window_[strStart_ - 1]))
                FlushBlock(false);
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

// One step of the greedy parse: the longest match here, or a literal. True when the block
// should close.
inline bool DeflateState::GreedyStep()
{
    const unsigned chainHead = lookahead_ >= kMinMatch ? InsertString(strStart_) : 0;
    if (chainHead != 0 && strStart_ - chainHead <= kMaxDistance) {
        if (niceLength_ > lookahead_)
            niceLength_ = lookahead_;
        matchLength_ = LongestMatch(chainHead);
        if (matchLength_ > lookahead_)
            matchLength_ = lookahead_;
    }
    if (matchLength_ < kMinMatch) {
        const bool close = Tally(0, window_[strStart_]);
        --lookahead_;
        ++strStart_;
        return close;
    }
    const bool close = Tally(strStart_ - matchStart_, matchLength_ - kMinMatch);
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
    return close;
}

void DeflateState::CompressGreedy()
{
    matchLength_ = 0;
    while (lookahead_ != 0) {
        if (GreedyStep())
            FlushBlock(false);
        if (lookahead_ < kMinLookahead && !endOfInput_)
            FillWindow();
        if (outputFailed_)
            return;
    }
    FlushBlock(true);
}
