#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// Chunk encryption under the user's secret phrase: AES-256-CBC with PKCS#7 padding, key and vector
// derived from the phrase's SHA-256 digest with EVP_BytesToKey (SHA-256, the salt below, 10
// iterations). Every chunk is encrypted on its own with the same key and vector, so one chunk
// always gives one ciphertext and the repository can deduplicate it.

// The salt of every chunk of every user, upload and download alike. Stored chunks can be read
// only with these bytes: they never change.
inline constexpr uint8_t kChunkSalt[8] = {0x4F, 0x52, 0x56, 0x45, 0x4C, 0x53, 0x4C, 0x54};

constexpr int kChunkKeyBytes = 32;
constexpr int kChunkBlockBytes = 16;
constexpr int kChunkKeyIterations = 10;

// A derived key and vector; wiped when it goes.
struct ChunkKey {
    uint8_t key[kChunkKeyBytes] = {};
    uint8_t iv[kChunkBlockBytes] = {};
    ChunkKey() = default;
    ~ChunkKey();
    ChunkKey(const ChunkKey&) = delete;
    ChunkKey& operator=(const ChunkKey&) = delete;
};

// Key and vector from 32 bytes of key material (the phrase's SHA-256 digest) and an 8-byte salt;
// false when the derivation did not give a 256-bit key.
bool DeriveChunkKey(const uint8_t* material, const uint8_t* salt, ChunkKey& derived);

// Process-heap blocks of one cipher, handed out for its results and taken back when a result
// goes: under Wine a new 10 MiB block per chunk costs more than the cipher itself (fresh pages are
// mapped for each large block and faulted in one by one), so the last block returned is kept for
// the next chunk. A result may be freed on any thread, also after its cipher has gone.
class ChunkBlocks {
public:
    ChunkBlocks() = default;
    ~ChunkBlocks();
    ChunkBlocks(const ChunkBlocks&) = delete;
    ChunkBlocks& operator=(const ChunkBlocks&) = delete;

    // A block of at least `size` bytes: the kept one when it is large enough, else a new one;
    // null when the heap has none.
    uint8_t* Take(size_t size);
    // Keeps `block` for the next Take (the block kept before goes back to the heap).
    void Give(uint8_t* block);

private:
    std::atomic<uint8_t*> spare_{nullptr};
};

// Frees a result: back to its cipher's blocks, or to the process heap when it has none.
struct ChunkBufferFree {
    std::shared_ptr<ChunkBlocks> blocks;
    void operator()(uint8_t* buffer) const;
};
// A result of AESEncrypt or AESDecrypt, owned by the caller. Its memory is a process-heap block:
// release() hands it on to code that frees it with HeapFree.
using ChunkBuffer = std::unique_ptr<uint8_t, ChunkBufferFree>;

// One cipher context with the key and vector it restarts from before every chunk, and the blocks
// of its results. Owned by one upload run or one file download, on one thread; its key is wiped
// when it goes.
class ChunkCipher {
public:
    ChunkCipher();
    ~ChunkCipher();
    ChunkCipher(const ChunkCipher&) = delete;
    ChunkCipher& operator=(const ChunkCipher&) = delete;

    // Takes a copy of key and vector and makes the context; false when no context could be made.
    bool Setup(const ChunkKey& derived);
    // The context restarted for one chunk in the given direction with the saved key and vector,
    // given explicitly (no chained vector of the last chunk carries over); null when it failed.
    EVP_CIPHER_CTX* Restart(bool encrypt);
    bool Ready() const { return context_ != nullptr; }
    // A result buffer of at least `size` bytes (null when out of memory).
    ChunkBuffer Buffer(size_t size);

private:
    EVP_CIPHER_CTX* context_ = nullptr;
    ChunkKey key_;
    std::shared_ptr<ChunkBlocks> blocks_;
};

// Derives key and vector and sets both contexts up (AES-256-CBC, the default engine); 0 on
// success, -1 when the derivation or a context failed.
int AESInit(const uint8_t* keyMaterial, const uint8_t* salt, ChunkCipher& encrypt, ChunkCipher& decrypt);
// The ciphertext of `length` bytes (the smallest multiple of 16 above it); `length` becomes its
// length. Null (and `length` unchanged) when any cipher step failed: such a buffer is never sent.
ChunkBuffer AESEncrypt(ChunkCipher& encrypt, const uint8_t* plaintext, int32_t& length);
// The plaintext of `length` bytes of ciphertext; `length` becomes its length. Null (and logged)
// when the ciphertext is not whole blocks or its padding is wrong: the phrase is not the one it
// was encrypted under, or the chunk is damaged.
ChunkBuffer AESDecrypt(ChunkCipher& decrypt, const uint8_t* ciphertext, int32_t& length);
