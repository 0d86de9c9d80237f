#pragma once
#include <cstdint>
#include <string>

// What a local repository's user file keeps in place of the account's password: a salted, slow
// verifier, so whoever reads the repository (a removable or shared drive) learns no password.
// Its one form is "$pbkdf2-sha256$<iterations>$<salt>$<hash>": PBKDF2 with HMAC-SHA-256, the salt
// (random, per file) and the 32-byte hash in standard base64 with padding. Files written before
// kept the password itself on that line. Any thread.
//
// A backup's upload threads, its validation and a restore's download threads each log in on their
// own connection, so one job checks the same password against the same line many times. The
// process remembers, in memory only, which password a line was last found to match (as a salted
// digest, never the password): the same password against the same unchanged line then skips the
// slow derivation; any other password, or a line that changed, is derived again.

// The number of rounds a new verifier takes.
constexpr uint32_t kPasswordVerifierIterations = 600000;

// A verifier of `password` with a fresh random salt; empty when the library could not make one
// (no random bytes), so no empty or partial line is ever written. The line is remembered as
// matching `password`: the logins after the file was written check nothing again.
std::string MakePasswordVerifier(const std::string& password);

// Whether `line` is a verifier: only a line that parses completely (prefix, rounds in range,
// salt and hash in canonical base64 of their lengths, nothing after) is one.
bool IsPasswordVerifier(const std::string& line);

enum class StoredPasswordCheck {
    Refused,
    Matches,
    // The line is no verifier and holds the password itself (a file of the older form): the
    // caller writes the file again in the new form.
    MatchesOlderForm,
    // The line has a verifier's form ("$pbkdf2-" in any case) but does not parse (a later
    // version's, one cut or edited by hand): refused whatever was typed, its own text included.
    Unreadable,
};

// Checks a typed password against a user file's password line, in time that does not depend on
// where the two differ. An empty line matches nothing; only a line outside the verifier's form
// can be a password of the older form. Threads that check one line at once take
// turns: the first derives, the others then find its result if their password is the same.
StoredPasswordCheck CheckStoredPassword(const std::string& line, const std::string& typed);

// How many derivations this process has made (making and checking verifiers): what the logins cost.
uint64_t PasswordDerivations();
