/*
 * Keeps the current token and a ring of earlier ones behind a slim reader/writer lock. An
 * assignment swaps the new text in and moves the replaced one into the ring, from where Snapshot
 * still copies it out for the mask. Reads share the lock; assigning and ForgetEarlier take it
 * alone.
 */
#include "Class/PhraseToken.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// A slim lock can't be taken again by the thread that holds it, so str() and size() must not be
// called on the same token while a hold lives.
class SharedHold {
public:
    explicit SharedHold(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockShared(&lock_); }
    ~SharedHold() { ReleaseSRWLockShared(&lock_); }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;

private:
    SRWLOCK& lock_;
};

class ExclusiveHold {
public:
    explicit ExclusiveHold(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~ExclusiveHold() { ReleaseSRWLockExclusive(&lock_); }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;

private:
    SRWLOCK& lock_;
};

} // namespace

PhraseToken& PhraseToken::operator=(const PhraseToken& other)
{
    // str() lets go of the other token's lock before this one's is taken, so two threads assigning
    // crosswise can't block each other. The other's earlier tokens don't come along.
    if (this != &other)
        *this = other.str();
    return *this;
}

PhraseToken& PhraseToken::operator=(const std::string& text)
{
    // The copies are made outside the lock and only exchanged under it, so a reader waits for no
    // allocation and what is dropped is freed after the lock is let go.
    std::string made = text;
    std::string dropped;
    {
        ExclusiveHold hold(lock_);
        std::swap(text_, made);
        // `made` now holds the token replaced.
        const bool remembered = made.empty() || made == text_ ||
                                std::find(std::begin(earlier_), std::end(earlier_), made) != std::end(earlier_);
        if (!remembered) {
            // Once the ring is full, this place holds the oldest token, which moves to `dropped`.
            // With eight places, the one after index 7 is index 0.
            std::swap(dropped, earlier_[nextEarlier_]);
            earlier_[nextEarlier_].swap(made);
            nextEarlier_ = (nextEarlier_ + 1) % kEarlierKept;
        }
    }
    return *this;
}

void PhraseToken::ForgetEarlier()
{
    // Declared before the hold, so destroyed after it: the strings are freed once the lock is
    // released.
    std::string dropped[kEarlierKept];
    ExclusiveHold hold(lock_);
    for (size_t i = 0; i < kEarlierKept; ++i)
        dropped[i].swap(earlier_[i]);
    nextEarlier_ = 0;
}

std::string PhraseToken::str() const
{
    SharedHold hold(lock_);
    return text_;
}

size_t PhraseToken::size() const
{
    SharedHold hold(lock_);
    return text_.size();
}

void PhraseToken::Snapshot(TokenSnapshot& out) const
{
    out.count = 0;
    SharedHold hold(lock_);
    const auto take = [&](const std::string& token) {
        // The text is copied without a NUL, so readers must go by `length`. The current token and
        // a full ring together make kMost entries.
        if (token.empty() || token.size() > TokenSnapshot::kLongest || out.count >= TokenSnapshot::kMost)
            return;
        std::copy(token.begin(), token.end(), out.text[out.count]);
        out.length[out.count++] = token.size();
    };
    take(text_);
    for (const std::string& token : earlier_)
        take(token);
}
