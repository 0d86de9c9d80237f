/*
 * Replaces a user's phrase together with everything derived from it, or leaves the record as it
 * was. The new values are built in a local set first, so a failed digest touches nothing; then
 * they go into the record, which is saved, and a failed save puts the earlier set back.
 */
#include "Forms/Options/SecretPhrase.h"

#include "Class/XLog.h"
#include "Class/XUser.h"
#include "Base/DigestText.h"
#include "Base/TextConvert.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace {

// Succeeds only when the digest has exactly the expected length; `out` must have room for the
// digest of `kind`.
bool Digest(const std::string& bytes, const EVP_MD* kind, uint8_t* out, unsigned expected)
{
    unsigned length = 0;
    return EVP_Digest(bytes.data(), bytes.size(), out, &length, kind, nullptr) == 1 && length == expected;
}

// The five fields that have to change together, since four of them are computed from the phrase.
struct PhraseFields {
    std::string phrase, md5Hex, sha256Hex;
    uint8_t md5[16] = {};
    uint8_t sha256[32] = {};
};

PhraseFields FieldsOf(const XUser& user)
{
    PhraseFields fields;
    fields.phrase = user.secretPhrase;
    fields.md5Hex = user.phraseMd5Hex;
    fields.sha256Hex = user.phraseSha256Hex;
    std::memcpy(fields.md5, user.phraseMd5, sizeof(fields.md5));
    std::memcpy(fields.sha256, user.phraseSha256, sizeof(fields.sha256));
    return fields;
}

void Put(XUser& user, const PhraseFields& fields)
{
    user.secretPhrase = fields.phrase;
    user.phraseMd5Hex = fields.md5Hex;
    user.phraseSha256Hex = fields.sha256Hex;
    std::memcpy(user.phraseMd5, fields.md5, sizeof(fields.md5));
    std::memcpy(user.phraseSha256, fields.sha256, sizeof(fields.sha256));
}

} // namespace

bool StoreSecretPhrase(XUser& user, const std::wstring& phrase)
{
    PhraseFields fresh;
    // Every allowed character is one byte of the system code page.
    fresh.phrase = ToNarrow(phrase);
    if (!Digest(fresh.phrase, EVP_md5(), fresh.md5, 16) || !Digest(fresh.phrase, EVP_sha256(), fresh.sha256, 32)) {
        XLOG(LogLevelError, L"StoreSecretPhrase", L"The phrase's digests could not be made\n");
        return false;
    }
    fresh.md5Hex = Md5ToHex(fresh.md5);
    fresh.sha256Hex = Sha256ToHex(fresh.sha256);
    // The snapshot must be taken before Put overwrites the record, and Put must come before
    // save(), which writes from the record itself. A result of 0 from save() means failure.
    const PhraseFields old = FieldsOf(user);
    Put(user, fresh);
    if (user.save() != 0)
        return true;
    // The key of the next backups must be the one "User.cfg" holds.
    Put(user, old);
    return false;
}
