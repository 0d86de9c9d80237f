/*
 * Pins down the chunk encryption: fixed inputs must give fixed bytes, every tested length must
 * survive a round trip, and a wrong phrase or a cut chunk must be refused. Ciphers derives an
 * encrypting and a decrypting context from one 32-byte phrase hash, and the Encrypt and Decrypt
 * helpers copy each result into a vector. The later tests cover what callers rely on besides the
 * bytes: chunks don't influence each other, results outlive their cipher, and an unset context
 * does nothing.
 */
#include <gtest/gtest.h>

#include "SSL/ChunkCrypt.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    // Two digits make one byte; a single digit left at the end is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string ToHex(const uint8_t* bytes, size_t length)
{
    // Lower case, so the expected strings in the tests must be lower case too.
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// SHA-256 of the phrases "correct horse" and "wrong horse", computed elsewhere.
const std::vector<uint8_t> kCorrect = FromHex("4104d36f8da2c254349f85836793ebe029e0c957063a34c91c2e9203187b5631");
const std::vector<uint8_t> kWrong = FromHex("66821bd8762714cc0e8cc0923b713bc664d466015ac92f88c4f50ec5ddeb2d9e");

// Gives repeatable test data: the same length and seed yield the same bytes in every run.
std::vector<uint8_t> Pattern(size_t length, uint32_t seed)
{
    std::vector<uint8_t> bytes(length);
    uint32_t state = seed;
    for (uint8_t& byte : bytes) {
        // The unsigned product wraps at 32 bits by design, and the top byte is taken because the
        // low bits of such a generator repeat soonest. Seed 1 gives the state 1015568748 and so
        // the first byte 60.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

struct Ciphers {
    explicit Ciphers(const std::vector<uint8_t>& material)
    {
        // The material must hold a whole 32-byte hash, since only its pointer is passed. EXPECT is
        // used because a fatal assertion can't return from a constructor.
        EXPECT_EQ(AESInit(material.data(), kChunkSalt, encrypt, decrypt), 0);
    }
    ChunkCipher encrypt;
    ChunkCipher decrypt;
};

std::vector<uint8_t> Encrypt(ChunkCipher& cipher, const std::vector<uint8_t>& plain)
{
    // The length goes in as the plaintext's size and comes back as the size of the result, which
    // is why the copy below uses it and not plain.size().
    int32_t length = static_cast<int32_t>(plain.size());
    const ChunkBuffer out = AESEncrypt(cipher, plain.data(), length);
    if (!out)
        return {};
    return std::vector<uint8_t>(out.get(), out.get() + length);
}

// The plaintext, or nothing with `failed` set when decryption refused.
std::vector<uint8_t> Decrypt(ChunkCipher& cipher, const std::vector<uint8_t>& encrypted, bool& failed)
{
    int32_t length = static_cast<int32_t>(encrypted.size());
    const ChunkBuffer out = AESDecrypt(cipher, encrypted.data(), length);
    // An empty vector alone is ambiguous, as an empty chunk decrypts to one as well; the flag
    // tells that from a refusal.
    failed = !out;
    if (!out)
        return {};
    return std::vector<uint8_t>(out.get(), out.get() + length);
}

TEST(ChunkCrypt, SaltAndDerivationMatchIndependentValues)
{
    // Stored chunks depend on these bytes for ever.
    EXPECT_EQ(ToHex(kChunkSalt, sizeof(kChunkSalt)), "4f5256454c534c54");
    ChunkKey derived;
    ASSERT_TRUE(DeriveChunkKey(kCorrect.data(), kChunkSalt, derived));
    EXPECT_EQ(ToHex(derived.key, sizeof(derived.key)),
              "b3121405efd9d2c60cd0be7e03cf4af89b91712aa59428e26884071a9e3ee513");
    EXPECT_EQ(ToHex(derived.iv, sizeof(derived.iv)), "51441a6538e56ffc2333d93bf5f22412");

    Ciphers ciphers(kCorrect);
    // An empty plaintext still gives a full block of 16 bytes, all of it padding.
    EXPECT_EQ(ToHex(Encrypt(ciphers.encrypt, {}).data(), 16), "36b5a7c024486bdbd67325a624ad9e01");
    const std::vector<uint8_t> abc = {'a', 'b', 'c'};
    const std::vector<uint8_t> encrypted = Encrypt(ciphers.encrypt, abc);
    EXPECT_EQ(ToHex(encrypted.data(), encrypted.size()), "9df044dea6e7b314b0d8f0f4deabc04e");
}

TEST(ChunkCrypt, LengthsRoundTripWithOnePaddingBlock)
{
    Ciphers ciphers(kCorrect);
    // The lengths lie on and around the 16-byte block boundary, and the last is a chunk of 10 MiB.
    for (size_t length : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(48), size_t(10485760)}) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> plain = Pattern(length, static_cast<uint32_t>(length));
        const std::vector<uint8_t> encrypted = Encrypt(ciphers.encrypt, plain);
        // Padding is added even when the plaintext fills its blocks: 15 bytes give 16, but 16 give
        // 32 and 10485760 give 10485776.
        EXPECT_EQ(encrypted.size(), 16 * (length / 16 + 1));
        bool failed = false;
        EXPECT_EQ(Decrypt(ciphers.decrypt, encrypted, failed), plain);
        EXPECT_FALSE(failed);
    }
}

TEST(ChunkCrypt, EveryChunkStartsFromTheSameVector)
{
    Ciphers ciphers(kCorrect);
    const std::vector<uint8_t> first = Pattern(100000, 1);
    const std::vector<uint8_t> second = Pattern(70000, 2);
    const std::vector<uint8_t> once = Encrypt(ciphers.encrypt, first);
    // The result is dropped on purpose: this call only puts another chunk through the context,
    // which would change the next result if any state were carried over.
    Encrypt(ciphers.encrypt, second);
    EXPECT_EQ(Encrypt(ciphers.encrypt, first), once);
    // A second pair made from the same phrase gives the same bytes: the repository can
    // deduplicate chunks across runs.
    Ciphers again(kCorrect);
    EXPECT_EQ(Encrypt(again.encrypt, first), once);
    // Decryption restarts too: a chunk decrypts alike after any other.
    bool failed = false;
    const std::vector<uint8_t> other = Encrypt(ciphers.encrypt, second);
    EXPECT_EQ(Decrypt(ciphers.decrypt, other, failed), second);
    EXPECT_EQ(Decrypt(ciphers.decrypt, once, failed), first);
}

TEST(ChunkCrypt, WrongPhraseAndDamagedChunksAreRefused)
{
    Ciphers right(kCorrect);
    Ciphers wrong(kWrong);
    const std::vector<uint8_t> plain = Pattern(5000, 3);
    const std::vector<uint8_t> encrypted = Encrypt(right.encrypt, plain);
    EXPECT_NE(Encrypt(wrong.encrypt, plain), encrypted);
    const struct {
        const char* name;
        ChunkCipher* cipher;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"another phrase", &wrong.decrypt, encrypted},
        {"last byte cut", &right.decrypt, std::vector<uint8_t>(encrypted.begin(), encrypted.end() - 1)},
        {"last block cut", &right.decrypt, std::vector<uint8_t>(encrypted.begin(), encrypted.end() - 16)},
        {"empty", &right.decrypt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool failed = false;
        EXPECT_TRUE(Decrypt(*c.cipher, c.bytes, failed).empty());
        EXPECT_TRUE(failed);
    }
    // The refusals leave the context usable.
    bool failed = false;
    EXPECT_EQ(Decrypt(right.decrypt, encrypted, failed), plain);
}

TEST(ChunkCrypt, ResultsStayTheCallersWhileTheCipherGoesOn)
{
    const std::vector<uint8_t> first = Pattern(4096, 5);
    const std::vector<uint8_t> second = Pattern(8192, 6);
    // Declared outside the block below so that it outlives the cipher that produced it.
    ChunkBuffer kept;
    int32_t keptLength = static_cast<int32_t>(first.size());
    std::vector<uint8_t> expected;
    {
        Ciphers ciphers(kCorrect);
        expected = Encrypt(ciphers.encrypt, first);
        // keptLength grows here from 4096 to 4112, the size that both comparisons below read.
        kept = AESEncrypt(ciphers.encrypt, first.data(), keptLength);
        // Later chunks, with results freed meanwhile, never write into a result still held.
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(Encrypt(ciphers.encrypt, second).empty());
        ASSERT_TRUE(kept);
        EXPECT_EQ(std::vector<uint8_t>(kept.get(), kept.get() + keptLength), expected);
    }
    // Freed after its cipher has gone.
    EXPECT_EQ(std::vector<uint8_t>(kept.get(), kept.get() + keptLength), expected);
    kept.reset();
    // Handed on as a plain process-heap block.
    Ciphers ciphers(kCorrect);
    int32_t length = static_cast<int32_t>(first.size());
    // release() gives up ownership, so the block must be freed by hand, as the HeapFree below
    // does.
    uint8_t* block = AESEncrypt(ciphers.encrypt, first.data(), length).release();
    ASSERT_NE(block, nullptr);
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, block), static_cast<SIZE_T>(length));
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
}

TEST(ChunkCrypt, AContextNeverSetUpEncryptsNothing)
{
    ChunkCipher unset;
    EXPECT_FALSE(unset.Ready());
    const std::vector<uint8_t> plain = Pattern(64, 4);
    int32_t length = 64;
    EXPECT_EQ(AESEncrypt(unset, plain.data(), length), nullptr);
    // A refused call leaves the caller's length as it was, so it can't be mistaken for the size of
    // a result.
    EXPECT_EQ(length, 64);
    EXPECT_EQ(AESDecrypt(unset, plain.data(), length), nullptr);
    EXPECT_EQ(length, 64);
}

} // namespace
