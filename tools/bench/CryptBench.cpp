// Encrypts and decrypts chunks of 10 MiB one by one through AESEncrypt and AESDecrypt, as the
// uploads and downloads do (a restarted context and a result buffer per chunk, freed before the
// next), and prints both rates. The key comes from a fixed phrase; it is printed, with its
// vector, for a comparison with another tool, and the first chunk's ciphertext is written to a
// file for the same purpose.
// Usage: CryptBench <chunks file> <first ciphertext out> [--repeat N]; prints the best of N runs.

#include "SSL/ChunkCrypt.h"
#include "Base/ScopedHandle.h"
#include "Base/TextConvert.h"

#include <windows.h>

#include <openssl/evp.h>

#include "tools/bench/BenchClock.h"
#include "tools/bench/BenchWork.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kChunkBytes = 10485760;

std::string Hex(const uint8_t* bytes, size_t length)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// The whole chunks of the file, read before any timing.
std::vector<std::vector<uint8_t>> ReadChunks(const std::wstring& path)
{
    std::vector<std::vector<uint8_t>> chunks;
    const ScopedHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return chunks;
    for (;;) {
        std::vector<uint8_t> chunk(kChunkBytes);
        DWORD got = 0;
        if (!ReadFile(file.Get(), chunk.data(), static_cast<DWORD>(kChunkBytes), &got, nullptr) || got != kChunkBytes)
            break;
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

bool WriteBytes(const std::wstring& path, const uint8_t* bytes, size_t length)
{
    const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.Get(), bytes, static_cast<DWORD>(length), &written, nullptr) && written == length;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: CryptBench <chunks file> <first ciphertext out> [--repeat N]\n");
        return 2;
    }
    int repeat = 1;
    if (argc >= 5 && std::strcmp(argv[3], "--repeat") == 0)
        repeat = std::max(1, std::atoi(argv[4]));
    const std::vector<std::vector<uint8_t>> chunks = ReadChunks(ToWide(argv[1]));
    if (chunks.empty()) {
        std::fprintf(stderr, "no chunk of %zu bytes in %s\n", kChunkBytes, argv[1]);
        return 1;
    }

    const char phrase[] = "benchmark phrase";
    uint8_t material[32];
    unsigned int materialLength = 0;
    EVP_Digest(phrase, std::strlen(phrase), material, &materialLength, EVP_sha256(), nullptr);
    ChunkKey derived;
    ChunkCipher encrypt, decrypt;
    if (!DeriveChunkKey(material, kChunkSalt, derived) || AESInit(material, kChunkSalt, encrypt, decrypt) != 0) {
        std::fprintf(stderr, "Couldn't initialize AES cipher\n");
        return 1;
    }
    std::printf("key: %s\niv: %s\n", Hex(derived.key, sizeof(derived.key)).c_str(),
                Hex(derived.iv, sizeof(derived.iv)).c_str());

    const double megabytes = static_cast<double>(chunks.size() * kChunkBytes) / 1e6;
    double bestEncrypt = 0;
    double bestDecrypt = 0;
    for (int run = 0; run < repeat; ++run) {
        double encryptSeconds = 0;
        double decryptSeconds = 0;
        size_t bad = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            // One chunk at a time, each result freed before the next, as an upload sends it and
            // a download unpacks it.
            int32_t length = static_cast<int32_t>(chunks[i].size());
            double start = Seconds();
            const ChunkBuffer encrypted = AESEncrypt(encrypt, chunks[i].data(), length);
            encryptSeconds += Seconds() - start;
            if (!encrypted) {
                ++bad;
                continue;
            }
            if (run == 0 && i == 0 && !WriteBytes(ToWide(argv[2]), encrypted.get(), static_cast<size_t>(length))) {
                std::fprintf(stderr, "cannot write %s\n", argv[2]);
                return 1;
            }
            start = Seconds();
            const ChunkBuffer plain = AESDecrypt(decrypt, encrypted.get(), length);
            decryptSeconds += Seconds() - start;
            if (!plain || static_cast<size_t>(length) != chunks[i].size() ||
                std::memcmp(plain.get(), chunks[i].data(), chunks[i].size()) != 0)
                ++bad;
        }
        if (bad != 0) {
            std::fprintf(stderr, "%zu chunks did not come back\n", bad);
            return 1;
        }
        bench::RequireWork(chunks.size(), "the chunks encrypted");
        std::printf("run %d: %zu chunks, encrypt %.3f s (%.1f MB/s), decrypt %.3f s (%.1f MB/s)\n", run + 1,
                    chunks.size(), encryptSeconds, megabytes / encryptSeconds, decryptSeconds,
                    megabytes / decryptSeconds);
        bestEncrypt = std::max(bestEncrypt, megabytes / encryptSeconds);
        bestDecrypt = std::max(bestDecrypt, megabytes / decryptSeconds);
    }
    std::printf("encrypt: %.1f MB/s\ndecrypt: %.1f MB/s\n", bestEncrypt, bestDecrypt);
    return 0;
}
