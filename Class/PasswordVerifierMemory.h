#pragma once
#include <string>

// What this process remembers of the passwords it found a verifier line to match, so the many
// logins of one job derive once. Per line, the password that matched is kept only as its
// HMAC-SHA-256 under a random key of that entry, in memory: nothing of it is written or logged, and
// a line that changed (a new salt or verifier) is another line. A bounded number of lines is kept.

// Remembers that `password` matches `line`, in place of what the line matched before.
void RememberVerifiedPassword(const std::string& line, const std::string& password);

// A thread's turn at checking one line: while it is held, other threads checking the same line
// wait, so that threads logging in together with one password derive once, not each.
class PasswordCheckTurn {
public:
    explicit PasswordCheckTurn(const std::string& line);
    ~PasswordCheckTurn();
    PasswordCheckTurn(const PasswordCheckTurn&) = delete;
    PasswordCheckTurn& operator=(const PasswordCheckTurn&) = delete;

    // Whether `password` is the one remembered for the line, compared in constant time.
    bool Recalls(const std::string& password) const;

private:
    const std::string line_;
};
