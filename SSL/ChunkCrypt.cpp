/*
 * Encrypts and decrypts whole chunks in memory with AES-256-CBC. AESInit must succeed first: it
 * derives one key and vector and stores a copy in both ciphers. After that, each chunk restarts
 * its cipher's context from that copy, so chunks can be processed in any order. Results live in
 * heap blocks that return to a one-block cache shared by the cipher and its results.
 */
#include "SSL/ChunkCrypt.h"

#include "Class/XLog.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdio>

ChunkKey::~ChunkKey()
{
    // OPENSSL_cleanse is used because a plain memset before the object's end may be optimised
    // away.
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv, sizeof(iv));
}

bool DeriveChunkKey(const uint8_t* material, const uint8_t* salt, ChunkKey& derived)
{
    // SHA-256 gives 32 bytes a round and 48 are needed: the first digest becomes the key, and the
    // first 16 bytes of the second become the vector.
    const int length = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha256(), salt, material, kChunkKeyBytes,
                                      kChunkKeyIterations, derived.key, derived.iv);
    if (length != kChunkKeyBytes) {
        std::printf("Key size is %d bits - should be 256 bits\n", length);
        return false;
    }
    return true;
}

ChunkBlocks::~ChunkBlocks()
{
    if (uint8_t* block = spare_.exchange(nullptr))
        HeapFree(GetProcessHeap(), 0, block);
}

uint8_t* ChunkBlocks::Take(size_t size)
{
    // At least one byte: an empty plaintext still needs a buffer to hand back.
    size = size > 0 ? size : 1;
    // The exchange takes the block out of the slot atomically, so two threads can't receive the
    // same one. A spare that is too small is freed, not put back.
    if (uint8_t* block = spare_.exchange(nullptr)) {
        if (HeapSize(GetProcessHeap(), 0, block) >= size)
            return block;
        HeapFree(GetProcessHeap(), 0, block);
    }
    return static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, size));
}

void ChunkBlocks::Give(uint8_t* block)
{
    if (uint8_t* former = spare_.exchange(block))
        HeapFree(GetProcessHeap(), 0, former);
}

void ChunkBufferFree::operator()(uint8_t* buffer) const
{
    if (buffer == nullptr)
        return;
    // The shared pointer in the deleter keeps the cache alive until the last result has gone, even
    // if the cipher went first.
    if (blocks)
        blocks->Give(buffer);
    else
        HeapFree(GetProcessHeap(), 0, buffer);
}

ChunkCipher::ChunkCipher() : blocks_(std::make_shared<ChunkBlocks>()) {}

ChunkCipher::~ChunkCipher()
{
    // Resetting the context clears its key schedule before it is freed.
    EVP_CIPHER_CTX_free(context_);
}

ChunkBuffer ChunkCipher::Buffer(size_t size)
{
    return ChunkBuffer(blocks_->Take(size), ChunkBufferFree{blocks_});
}

bool ChunkCipher::Setup(const ChunkKey& derived)
{
    if (context_ == nullptr)
        context_ = EVP_CIPHER_CTX_new();
    if (context_ == nullptr)
        return false;
    std::copy(derived.key, derived.key + kChunkKeyBytes, key_.key);
    std::copy(derived.iv, derived.iv + kChunkBlockBytes, key_.iv);
    // A trial restart that shows whether the context accepts the key. The direction doesn't bind
    // later use, as AESDecrypt restarts with its own.
    return Restart(true) != nullptr;
}

EVP_CIPHER_CTX* ChunkCipher::Restart(bool encrypt)
{
    if (context_ == nullptr)
        return nullptr;
    // Also drops any partial block or padding state that a failed chunk left in the context.
    if (EVP_CipherInit_ex(context_, EVP_aes_256_cbc(), nullptr, key_.key, key_.iv, encrypt ? 1 : 0) != 1)
        return nullptr;
    return context_;
}

namespace {

// One whole chunk through a restarted context: update, then final (padding added or checked).
bool RunCipher(EVP_CIPHER_CTX* context, const uint8_t* in, int32_t length, uint8_t* out, int32_t& produced)
{
    int updated = 0;
    int finished = 0;
    // Encrypting 20 bytes writes 16 here and 16 in the final step, 32 in all. Decrypting those 32
    // writes 16 here, as the last block is held back for its padding check, then 4. Empty input
    // skips the update, and the final step gives one block of padding.
    if (length > 0 && EVP_CipherUpdate(context, out, &updated, in, length) != 1)
        return false;
    if (EVP_CipherFinal_ex(context, out + updated, &finished) != 1)
        return false;
    produced = updated + finished;
    return true;
}

// Lengths the cipher's int arguments and the padding block can take.
bool LengthFits(const uint8_t* data, int32_t length)
{
    // The margin keeps length plus padding within int.
    return length >= 0 && length <= INT_MAX - 2 * kChunkBlockBytes && (data != nullptr || length == 0);
}

} // namespace

int AESInit(const uint8_t* keyMaterial, const uint8_t* salt, ChunkCipher& encrypt, ChunkCipher& decrypt)
{
    ChunkKey derived;
    if (!DeriveChunkKey(keyMaterial, salt, derived))
        return -1;
    if (!encrypt.Setup(derived) || !decrypt.Setup(derived))
        return -1;
    return 0;
}

ChunkBuffer AESEncrypt(ChunkCipher& encrypt, const uint8_t* plaintext, int32_t& length)
{
    if (!LengthFits(plaintext, length))
        return nullptr;
    EVP_CIPHER_CTX* context = encrypt.Restart(true);
    // Padding adds 1 to 16 bytes, so one extra block is enough: 32 bytes of plaintext become 48.
    ChunkBuffer out = encrypt.Buffer(static_cast<size_t>(length) + kChunkBlockBytes);
    int32_t produced = 0;
    if (context == nullptr || !out || !RunCipher(context, plaintext, length, out.get(), produced)) {
        XLOG(LogLevelError, L"AESEncrypt", L"Chunk encryption failed\n");
        return nullptr;
    }
    length = produced;
    return out;
}

ChunkBuffer AESDecrypt(ChunkCipher& decrypt, const uint8_t* ciphertext, int32_t& length)
{
    // Padding makes even an empty chunk 16 bytes long, so a length of 0 or 40 can't be a
    // ciphertext.
    if (!LengthFits(ciphertext, length) || length == 0 || length % kChunkBlockBytes != 0) {
        XLOG(LogLevelError, L"AESDecrypt", L"Encrypted chunk of %i bytes is damaged: not whole blocks\n", length);
        return nullptr;
    }
    EVP_CIPHER_CTX* context = decrypt.Restart(false);
    // Room for the input and one block more, as the cipher's update may write.
    ChunkBuffer out = decrypt.Buffer(static_cast<size_t>(length) + kChunkBlockBytes);
    int32_t produced = 0;
    if (context == nullptr || !out) {
        XLOG(LogLevelError, L"AESDecrypt", L"Chunk decryption could not start\n");
        return nullptr;
    }
    if (!RunCipher(context, ciphertext, length, out.get(), produced)) {
        XLOG(LogLevelError, L"AESDecrypt",
             L"Chunk decryption failed: the secret phrase is wrong or the chunk is damaged\n");
        return nullptr;
    }
    length = produced;
    return out;
}
