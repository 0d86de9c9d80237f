/*
 * Makes and checks the password line of a user file. A line is parsed into rounds, salt and hash,
 * the typed password is derived with the same rounds and salt, and the two hashes are compared in
 * constant time. A line that does not parse is compared as text, unless it begins like a verifier.
 * Making a line and deriving a match both hand the pair to the process's memory, which a later
 * check asks, during its turn at the line, before it derives.
 */
#include "Class/PasswordVerifier.h"

#include "Class/PasswordVerifierMemory.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <vector>

namespace {

constexpr char kPrefix[] = "$pbkdf2-sha256$";
// What every line in a verifier's form begins with, in any case: this version's, a later version's
// (another function, more rounds), or one cut or edited by hand.
constexpr char kFormPrefix[] = "$pbkdf2-";
constexpr size_t kSaltBytes = 16;
// What a line may carry and still be taken as a verifier: a salt of 8 to 64 bytes, rounds that
// stay bounded (the file may come from anywhere; a login must end).
constexpr size_t kSaltBytesLeast = 8;
// DecodeBase64 applies both salt bounds, so a line with a salt outside them does not parse at all.
constexpr size_t kSaltBytesMost = 64;
// The limit also keeps the rounds within an int, which Derive casts them to.
constexpr uint32_t kIterationsMost = 10000000;
constexpr size_t kHashBytes = 32;

// Atomic because logins on several threads derive at the same time.
std::atomic<uint64_t> g_derivations{0};

struct Verifier {
    uint32_t iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

std::string EncodeBase64(const std::vector<unsigned char>& bytes)
{
    // EVP_EncodeBlock writes a NUL behind the text, hence the one extra character: 16 bytes need 4
    // * 6 = 24 characters and a buffer of 25. The resize below takes the NUL off again.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(length < 0 ? 0 : static_cast<size_t>(length));
    return text;
}

// Canonical base64 only (the text is what encoding the bytes gives back), of `least` to `most` bytes.
bool DecodeBase64(const std::string& text, size_t least, size_t most, std::vector<unsigned char>& bytes)
{
    // The size is bounded before anything is allocated. For a 32-byte hash the limit is 34: 44
    // characters stand for 33 bytes and pass, 48 stand for 36 and are refused.
    if (text.empty() || text.size() % 4 != 0 || text.size() / 4 * 3 > most + 2)
        return false;
    std::vector<unsigned char> decoded(text.size() / 4 * 3);
    const int length = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0)
        return false;
    // EVP_DecodeBlock counts padding as zero bytes, so one byte is taken off for each '=' at the
    // end: 44 characters with one '=' decode to 33 bytes, of which 32 are real.
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    if (static_cast<size_t>(length) < padding)
        return false;
    decoded.resize(static_cast<size_t>(length) - padding);
    // Encoding again refuses what the decoder lets pass, such as surrounding blanks or stray bits
    // behind the last byte, so the same bytes have one accepted text.
    if (decoded.size() < least || decoded.size() > most || EncodeBase64(decoded) != text)
        return false;
    bytes = std::move(decoded);
    return true;
}

// Decimal digits without a leading zero, within the bounds.
bool ParseIterations(const std::string& text, uint32_t& iterations)
{
    // Eight digits stay below 100,000,000, so the sum in the loop can't overflow 32 bits. Refusing
    // a leading zero also refuses "0", so at least one round is made.
    if (text.empty() || text.size() > 8 || text[0] == '0')
        return false;
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > kIterationsMost)
        return false;
    iterations = value;
    return true;
}

// Splits the line at its '$' signs, which base64 does not use: a further '$' falls into the hash
// text and fails its decoding. The prefix must match in exact case. After a false return
// `verifier` may be partly filled and must not be used.
bool Parse(const std::string& line, Verifier& verifier)
{
    const std::string prefix = kPrefix;
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    const size_t afterIterations = line.find('$', prefix.size());
    if (afterIterations == std::string::npos)
        return false;
    const size_t afterSalt = line.find('$', afterIterations + 1);
    if (afterSalt == std::string::npos)
        return false;
    return ParseIterations(line.substr(prefix.size(), afterIterations - prefix.size()), verifier.iterations) &&
           DecodeBase64(line.substr(afterIterations + 1, afterSalt - afterIterations - 1), kSaltBytesLeast,
                        kSaltBytesMost, verifier.salt) &&
           DecodeBase64(line.substr(afterSalt + 1), kHashBytes, kHashBytes, verifier.hash);
}

bool Derive(const std::string& password, const std::vector<unsigned char>& salt, uint32_t iterations,
            std::vector<unsigned char>& hash)
{
    // The library takes the length as an int; a longer password is refused before it is counted as
    // a derivation.
    if (password.size() > static_cast<size_t>(INT_MAX))
        return false;
    hash.assign(kHashBytes, 0);
    ++g_derivations;
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                             static_cast<int>(hash.size()), hash.data()) == 1;
}

// Equal texts, compared through their digests so the time depends on neither text's content.
bool InVerifierForm(const std::string& line)
{
    const size_t length = sizeof(kFormPrefix) - 1;
    if (line.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = line[i];
        // Only A to Z are folded, by hand, so the process's locale has no say in what counts as
        // the form.
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kFormPrefix[i])
            return false;
    }
    return true;
}

// Both digests have the same length whatever the texts are, so the comparison covers equally many
// bytes each time. A digest that can't be made counts as unequal.
bool SameText(const std::string& a, const std::string& b)
{
    unsigned char digestA[EVP_MAX_MD_SIZE];
    unsigned char digestB[EVP_MAX_MD_SIZE];
    unsigned int lengthA = 0;
    unsigned int lengthB = 0;
    const bool equal = EVP_Digest(a.data(), a.size(), digestA, &lengthA, EVP_sha256(), nullptr) == 1 &&
                       EVP_Digest(b.data(), b.size(), digestB, &lengthB, EVP_sha256(), nullptr) == 1 &&
                       lengthA == lengthB && CRYPTO_memcmp(digestA, digestB, lengthA) == 0;
    OPENSSL_cleanse(digestA, sizeof(digestA));
    OPENSSL_cleanse(digestB, sizeof(digestB));
    return equal;
}

} // namespace

std::string MakePasswordVerifier(const std::string& password)
{
    Verifier verifier;
    verifier.iterations = kPasswordVerifierIterations;
    verifier.salt.resize(kSaltBytes);
    // The salt must be filled before Derive reads it; if either step fails, the empty line tells
    // the caller to write nothing.
    if (RAND_bytes(verifier.salt.data(), static_cast<int>(verifier.salt.size())) != 1 ||
        !Derive(password, verifier.salt, verifier.iterations, verifier.hash))
        return std::string();
    std::string line = kPrefix + std::to_string(verifier.iterations) + "$" + EncodeBase64(verifier.salt) + "$" +
                       EncodeBase64(verifier.hash);
    OPENSSL_cleanse(verifier.hash.data(), verifier.hash.size());
    RememberVerifiedPassword(line, password);
    return line;
}

bool IsPasswordVerifier(const std::string& line)
{
    Verifier verifier;
    return Parse(line, verifier);
}

StoredPasswordCheck CheckStoredPassword(const std::string& line, const std::string& typed)
{
    // Without this an empty line would reach SameText and match an empty typed password.
    if (line.empty())
        return StoredPasswordCheck::Refused;
    Verifier verifier;
    if (!Parse(line, verifier)) {
        // A line in the verifier's form is never a password: its text is in the file for any
        // reader of the repository to type.
        if (InVerifierForm(line))
            return StoredPasswordCheck::Unreadable;
        return SameText(line, typed) ? StoredPasswordCheck::MatchesOlderForm : StoredPasswordCheck::Refused;
    }
    // The turn is held until this function returns, so a match is remembered before the next
    // waiting thread gets in and asks Recalls. A refused password is not remembered: each thread
    // that brings one derives in its own turn.
    const PasswordCheckTurn turn(line);
    if (turn.Recalls(typed))
        return StoredPasswordCheck::Matches;
    std::vector<unsigned char> hash;
    // Both sides hold kHashBytes here: Parse takes no other hash length, and Derive has filled its
    // buffer once it returns true.
    const bool matches = Derive(typed, verifier.salt, verifier.iterations, hash) &&
                         CRYPTO_memcmp(hash.data(), verifier.hash.data(), kHashBytes) == 0;
    OPENSSL_cleanse(hash.data(), hash.size());
    if (!matches)
        return StoredPasswordCheck::Refused;
    RememberVerifiedPassword(line, typed);
    return StoredPasswordCheck::Matches;
}

uint64_t PasswordDerivations()
{
    return g_derivations.load();
}
