#pragma once
// A user file's password line as another copy of the program writes it, made here with the TLS
// library alone: this process has never checked or made it, so it remembers nothing of it.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <string>

inline std::string VerifierMadeElsewhere(const std::string& password, uint32_t iterations = 1000)
{
    unsigned char salt[16];
    unsigned char hash[32];
    if (RAND_bytes(salt, sizeof(salt)) != 1 ||
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof(salt),
                          static_cast<int>(iterations), EVP_sha256(), sizeof(hash), hash) != 1)
        return std::string();
    const auto base64 = [](const unsigned char* bytes, size_t size) {
        std::string text(4 * ((size + 2) / 3) + 1, '\0');
        text.resize(static_cast<size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(size))));
        return text;
    };
    return "$pbkdf2-sha256$" + std::to_string(iterations) + "$" + base64(salt, sizeof(salt)) + "$" +
           base64(hash, sizeof(hash));
}
