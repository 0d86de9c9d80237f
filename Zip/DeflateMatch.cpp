#include "Zip/DeflateBlocks.h"
#include "Zip/DeflateChains.h"
#include "Zip/DeflateCompare.h"
#include "Zip/DeflateTables.h"

#include <cstring>

// The match finder: a sliding window over the input, hash chains of the positions where each
// 5-byte string occurred (with the latest position of each 3- and 4-byte string beside them), and
// the parse that turns the input into literals and back-references,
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
    {8, 16, 32, 32},       {8, 16, 128, 128}, {8, 32, 128, 256},  {16, 128, 258, 1024},
};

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
    static_assert((1u << kHashBits) == kHashSize && (1u << kShortHashBits) == kShortHashSize &&
                      (1u << kMiddleHashBits) == kMiddleHashSize,
                  "the hashes fill their tables");
    // No entry may survive from an earlier item: the same input must give the same bytes.
    if (tablesClean_ && !windowSlid_ && usedEnd_ <= kForgetLimit) {
        ForgetStrings(usedEnd_);
    } else {
        std::memset(head_, 0, sizeof head_);
        std::memset(recent3_, 0, sizeof recent3_);
        std::memset(recent4_, 0, sizeof recent4_);
    }
    tablesClean_ = true;
    windowSlid_ = false;
    usedEnd_ = 0;
    strStart_ = 0;
    blockStart_ = 0;
    matchStart_ = 0;
    prevMatch_ = 0;
    matchLength_ = kMinMatch - 1;
    prevLength_ = kMinMatch - 1;
    matchAvailable_ = false;
    endOfInput_ = false;
    copyAhead_ = false;
    trialStaysRaw_ = false;
    streamFinished_ = false;
    lookahead_ = 0;
}

// A small item left few entries behind: hashing its strings again finds every one of them,
// which costs less than clearing the tables. Its bytes are still in the window, unchanged since
// they were hashed (the bytes after its end were zeroed before any hash read them).
void DeflateState::ForgetStrings(unsigned end)
{
    for (unsigned position = 0; position < end; ++position) {
        const uint64_t bytes = Load64(window_ + position);
        head_[ChainHash(bytes)] = 0;
        recent3_[ShortHash(static_cast<uint32_t>(bytes))] = 0;
        recent4_[MiddleHash(static_cast<uint32_t>(bytes))] = 0;
    }
}

// The input has ended at `end`: hashes and match compares read a few bytes past it, and zeros
// there keep the output independent of whatever the window held before.
void DeflateState::EndInput(unsigned end)
{
    endOfInput_ = true;
    const unsigned stop = end + kWindowSlack < sizeof window_ ? end + kWindowSlack : sizeof window_;
    if (end < stop)
        std::memset(window_ + end, 0, stop - end);
}

// Fills the whole window at once.
void DeflateState::ReadFirstWindow()
{
    const int count = read(owner, window_, kWindowBytes);
    if (count <= 0) {
        EndInput(0);
        return;
    }
    lookahead_ = static_cast<unsigned>(count) <= kWindowBytes ? static_cast<unsigned>(count) : kWindowBytes;
    if (static_cast<unsigned>(count) > kWindowBytes)
        Fail("window overrun");
    usedEnd_ = lookahead_;
    while (lookahead_ < kMinLookahead && !endOfInput_)
        FillWindow();
}

void DeflateState::SlideWindow()
{
    windowSlid_ = true;
    std::memcpy(window_, window_ + kWindowSize, kWindowSize);
    matchStart_ -= kWindowSize;
    strStart_ -= kWindowSize;
    blockStart_ -= kWindowSize;
    // Positions that slid out become 0, which ends a chain.
    for (unsigned i = 0; i < kHashSize; ++i)
        head_[i] = static_cast<uint16_t>(head_[i] >= kWindowSize ? head_[i] - kWindowSize : 0);
    for (unsigned i = 0; i < kShortHashSize; ++i)
        recent3_[i] = static_cast<uint16_t>(recent3_[i] >= kWindowSize ? recent3_[i] - kWindowSize : 0);
    for (unsigned i = 0; i < kMiddleHashSize; ++i)
        recent4_[i] = static_cast<uint16_t>(recent4_[i] >= kWindowSize ? recent4_[i] - kWindowSize : 0);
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
            EndInput(end);
            return;
        }
        const unsigned room = kWindowBytes - end;
        const int count = read(owner, window_ + end, room);
        if (count <= 0) {
            EndInput(end);
            return;
        }
        if (static_cast<unsigned>(count) > room) {
            Fail("window overrun");
            lookahead_ += room;
        } else {
            lookahead_ += static_cast<unsigned>(count);
        }
        if (strStart_ + lookahead_ > usedEnd_)
            usedEnd_ = strStart_ + lookahead_;
    } while (lookahead_ < kMinLookahead && !endOfInput_);
}

// The longest match for the string at strStart_, if longer than prevLength_; sets matchStart_
// when it finds one. The chains hold 5-byte strings, so the chain walk meets few candidates
// that share fewer bytes; a match of three or four comes from the latest string with those
// bytes, the nearest and so the cheapest one, looked at only when nothing longer is known.
unsigned DeflateState::LongestMatch(const Candidates& candidates)
{
    const unsigned char* const scan = window_ + strStart_;
    const unsigned limit = strStart_ > kMaxDistance ? strStart_ - kMaxDistance : 0;
    unsigned bestLength = prevLength_;
    if (bestLength < kMinMatch + 1 && candidates.recent4 > limit &&
        Load32(scan) == Load32(window_ + candidates.recent4)) {
        matchStart_ = candidates.recent4;
        bestLength = MatchLength(scan, window_ + candidates.recent4, 4);
    } else if (bestLength < kMinMatch && candidates.recent3 > limit && strStart_ - candidates.recent3 <= kFarMatch &&
        ((Load32(scan) ^ Load32(window_ + candidates.recent3)) & 0xffffffu) == 0) {
        matchStart_ = candidates.recent3;
        bestLength = kMinMatch;
    }
    if (bestLength >= niceLength_)
        return bestLength;
    unsigned current = candidates.chain;
    if (current <= limit)
        return bestLength;
    unsigned chain = maxChain_;
    if (prevLength_ >= goodLength_)
        chain >>= 2;
    const unsigned nice = niceLength_;
    const uint16_t scanStart = Load16(scan);
    uint16_t scanEnd = Load16(scan + bestLength - 1);
    do {
        // The walk waits on memory: the next link is read first, and the bytes it will compare are
        // fetched while this candidate is looked at.
        const unsigned next = prev_[current & kWindowMask];
        __builtin_prefetch(window_ + next + bestLength - 1);
        const unsigned char* const match = window_ + current;
        // Only a candidate that agrees at the last byte of the best match so far, where most
        // candidates differ, and at the first two bytes can do better.
        if (Load16(match + bestLength - 1) == scanEnd && Load16(match) == scanStart) {
            const unsigned length = MatchLength(scan, match, 2);
            if (length > bestLength) {
                matchStart_ = current;
                bestLength = length;
                if (length >= nice)
                    break;
                scanEnd = Load16(scan + bestLength - 1);
            }
        }
        current = next;
    } while (current > limit && --chain != 0);
    return bestLength;
}

// A match searched only when it can matter: a chain to follow, a previous match short enough
// to be beaten, a candidate within reach. Matches never run past the input, and a 3-byte match
// far back costs more than its literals.
inline void DeflateState::FindLazyMatch()
{
    const Candidates candidates = lookahead_ >= kMinMatch ? InsertString(strStart_) : Candidates{};
    prevLength_ = matchLength_;
    prevMatch_ = matchStart_;
    matchLength_ = kMinMatch - 1;
    if ((candidates.chain | candidates.recent3 | candidates.recent4) == 0 || prevLength_ >= maxLazy_)
        return;
    if (niceLength_ > lookahead_)
        niceLength_ = lookahead_;
    matchLength_ = LongestMatch(candidates);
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
    // A copy the trial asked for runs even when the input just ended: it holds bytes no symbol
    // stands for.
    while (lookahead_ != 0 || copyAhead_) {
        if (copyAhead_) {
            CopyIncompressible();
            if (streamFinished_ || outputFailed_)
                return;
            continue;
        }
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
    const Candidates candidates = lookahead_ >= kMinMatch ? InsertString(strStart_) : Candidates{};
    if ((candidates.chain | candidates.recent3 | candidates.recent4) != 0) {
        if (niceLength_ > lookahead_)
            niceLength_ = lookahead_;
        matchLength_ = LongestMatch(candidates);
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
        // Long match: its strings stay out of the chains.
        strStart_ += matchLength_;
        matchLength_ = 0;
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
