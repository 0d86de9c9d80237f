#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

// Every token the logger masks, copied into its caller's stack: the current one first, then the
// earlier ones this record held. A token longer than kLongest characters is no digest and is left
// out.
struct TokenSnapshot {
    static constexpr size_t kLongest = 128;
    static constexpr size_t kMost = 9;
    char text[kMost][kLongest];
    size_t length[kMost];
    size_t count = 0;
};

// The secret phrase's token as the user record keeps it (the MD5 of the phrase in hexadecimal; empty
// or "<>" when no phrase is set). The logger masks it in every line while other threads log, and a
// login or a Set Secret assigns it meanwhile: every read and write holds the token's own lock, so
// a reader sees the old token or the new one whole, never a mix nor a string being freed. Reads
// give a copy; nothing hands out a pointer into the text.
//
// A token an assignment replaces still opens the older backups, and a line being made while it
// was replaced may carry it: the record remembers the last few it held for the mask.
class PhraseToken {
public:
    PhraseToken() = default;
    PhraseToken(const std::string& text) : text_(text) {}
    PhraseToken(const char* text) : text_(text) {}
    PhraseToken(const PhraseToken& other) : text_(other.str()) {}
    PhraseToken& operator=(const PhraseToken& other);
    PhraseToken& operator=(const std::string& text);
    PhraseToken& operator=(const char* text) { return *this = std::string(text); }

    std::string str() const;
    operator std::string() const { return str(); }
    size_t size() const;
    bool empty() const { return size() == 0; }
    void clear() { *this = std::string(); }

    // The current token and the earlier ones, without allocating (the out-of-memory handler logs
    // through the mask).
    void Snapshot(TokenSnapshot& out) const;

    // Forgets the earlier tokens: for tests that show what the mask leaves of a text when no phrase
    // was ever set.
    void ForgetEarlier();

private:
    static constexpr size_t kEarlierKept = TokenSnapshot::kMost - 1;

    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    std::string text_;
    std::string earlier_[kEarlierKept];
    size_t nextEarlier_ = 0;
};

inline std::string operator+(const std::string& left, const PhraseToken& right) { return left + right.str(); }
inline std::string operator+(const PhraseToken& left, const std::string& right) { return left.str() + right; }
inline std::string operator+(const char* left, const PhraseToken& right) { return left + right.str(); }
inline std::string operator+(const PhraseToken& left, const char* right) { return left.str() + right; }
inline bool operator==(const PhraseToken& left, const std::string& right) { return left.str() == right; }
inline bool operator==(const std::string& left, const PhraseToken& right) { return left == right.str(); }
inline bool operator==(const PhraseToken& left, const char* right) { return left.str() == right; }
inline bool operator==(const PhraseToken& left, const PhraseToken& right) { return left.str() == right.str(); }
inline bool operator!=(const PhraseToken& left, const std::string& right) { return !(left == right); }
inline bool operator!=(const PhraseToken& left, const char* right) { return !(left == right); }
