/*
 * Remembers which password last matched a verifier line, and lets one thread at a time check a
 * given line. One mutex guards the matches, the lines being checked and the use counter. A turn
 * enters its line in `checking` when it is built and takes it out when it ends; in between, its
 * thread asks Recalls and, after deriving a match itself, calls RememberVerifiedPassword.
 */
#include "Class/PasswordVerifierMemory.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kLinesKept = 16;
constexpr size_t kKeyBytes = 32;
constexpr size_t kDigestBytes = 32;

struct Match {
    std::string line;
    unsigned char key[kKeyBytes];
    unsigned char digest[kDigestBytes];
    uint64_t lastUse;
};

struct Memory {
    // Room for every kept line from the start: no copy of a key or digest is left behind in freed memory.
    Memory() { matches.reserve(kLinesKept); }
    std::mutex lock;
    std::condition_variable turnEnded;
    std::vector<Match> matches;
    std::vector<std::string> checking;
    // A running number instead of a clock: each remember or successful recall takes the next one,
    // so the lowest `lastUse` marks the entry unused for longest.
    uint64_t uses = 0;
};

// Never destroyed: a thread still logging in while the process ends finds it whole.
Memory& TheMemory()
{
    static Memory* const memory = new Memory;
    return *memory;
}

bool KeyedDigest(const unsigned char* key, const std::string& password, unsigned char* digest)
{
    unsigned int length = 0;
    return HMAC(EVP_sha256(), key, static_cast<int>(kKeyBytes), reinterpret_cast<const unsigned char*>(password.data()),
                password.size(), digest, &length) != nullptr &&
           length == kDigestBytes;
}

// Under the memory's lock.
Match* Find(Memory& memory, const std::string& line)
{
    // The pointer returned is good only while the lock is held, since another thread may then
    // overwrite the entry.
    const auto found = std::find_if(memory.matches.begin(), memory.matches.end(),
                                    [&](const Match& match) { return match.line == line; });
    return found == memory.matches.end() ? nullptr : &*found;
}

void Forget(Match& match)
{
    OPENSSL_cleanse(match.key, sizeof(match.key));
    OPENSSL_cleanse(match.digest, sizeof(match.digest));
}

} // namespace

void RememberVerifiedPassword(const std::string& line, const std::string& password)
{
    // Key and digest are made before the lock is taken, so no other thread waits for them. If
    // either fails, the entry already kept for the line stays as it was.
    Match made{line, {}, {}, 0};
    if (RAND_bytes(made.key, static_cast<int>(kKeyBytes)) != 1 || !KeyedDigest(made.key, password, made.digest)) {
        Forget(made);
        return;
    }
    Memory& memory = TheMemory();
    std::lock_guard<std::mutex> hold(memory.lock);
    made.lastUse = ++memory.uses;
    Match* slot = Find(memory, line);
    if (slot == nullptr && memory.matches.size() < kLinesKept) {
        memory.matches.push_back(made);
    } else {
        // With all kLinesKept places taken, a new line replaces the one unused for longest; that
        // line's next check derives again.
        if (slot == nullptr)
            slot = &*std::min_element(memory.matches.begin(), memory.matches.end(),
                                      [](const Match& a, const Match& b) { return a.lastUse < b.lastUse; });
        Forget(*slot);
        *slot = made;
    }
    Forget(made);
}

PasswordCheckTurn::PasswordCheckTurn(const std::string& line) : line_(line)
{
    Memory& memory = TheMemory();
    std::unique_lock<std::mutex> hold(memory.lock);
    // Only turns at the same line wait for each other. A thread that already holds a turn must not
    // begin a second one at that line: it would wait for itself forever.
    memory.turnEnded.wait(hold, [&] {
        return std::find(memory.checking.begin(), memory.checking.end(), line_) == memory.checking.end();
    });
    memory.checking.push_back(line_);
}

PasswordCheckTurn::~PasswordCheckTurn()
{
    Memory& memory = TheMemory();
    {
        std::lock_guard<std::mutex> hold(memory.lock);
        // The constructor entered the line and lets no second turn enter it, so the search finds
        // exactly this turn's entry.
        memory.checking.erase(std::find(memory.checking.begin(), memory.checking.end(), line_));
    }
    // All are woken because the waiters may want different lines; waking just one could pick a
    // thread whose line is still taken.
    memory.turnEnded.notify_all();
}

bool PasswordCheckTurn::Recalls(const std::string& password) const
{
    Memory& memory = TheMemory();
    std::lock_guard<std::mutex> hold(memory.lock);
    Match* match = Find(memory, line_);
    unsigned char digest[kDigestBytes];
    const bool same = match != nullptr && KeyedDigest(match->key, password, digest) &&
                      CRYPTO_memcmp(digest, match->digest, kDigestBytes) == 0;
    OPENSSL_cleanse(digest, sizeof(digest));
    // Only a match renews the entry; wrong passwords don't keep a line from being replaced.
    if (same)
        match->lastUse = ++memory.uses;
    return same;
}
