/*
 * Proves the libraries by known answers and round trips rather than by linking alone. Digests of a
 * fixed text are turned into hex and compared with published values, while the cipher text and the
 * zip member are written, read back and must match the original. The TLS part goes no further than
 * creating a client context, so it needs no network.
 */
#include <gtest/gtest.h>

#include "Base/TextConvert.h"
#include "tests/support/TestFiles.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <cstring>
#include <string>

// The libraries that later parts of the program stand on link into a Windows program and work.
namespace {

std::string Hex(const unsigned char* bytes, unsigned length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        // High half first, so the byte 0x90 becomes "90"; two characters per byte make 32 for MD5
        // and 64 for SHA-256.
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

std::string Digest(const EVP_MD* md, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &length, md, nullptr), 1);
    return Hex(out, length);
}

TEST(Dependencies, OpenSslDigestsCipherAndTls)
{
    EXPECT_EQ(Digest(EVP_md5(), "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Digest(EVP_sha256(), "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    unsigned char key[32], iv[16];
    const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const char phrase[] = "phrase";
    // The result is the key length, 32 for AES-256, which must match the key buffer. The size less
    // one keeps the terminating zero out of the phrase.
    ASSERT_EQ(EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha256(), salt, reinterpret_cast<const unsigned char*>(phrase),
                             sizeof(phrase) - 1, 10, key, iv),
              32);
    const std::string plain = "a chunk of data that is longer than one block";
    unsigned char cipher[128], back[128];
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, cipher, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())),
              1);
    // The padding comes out here: the 45 bytes of text give 32 from the update and 16 from this
    // call, 48 in all.
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, cipher + n1, &n2), 1);
    const int cipherLength = n1 + n2;
    EXPECT_EQ(cipherLength % 16, 0);
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv), 1);
    ASSERT_EQ(EVP_DecryptUpdate(ctx, back, &n1, cipher, cipherLength), 1);
    ASSERT_EQ(EVP_DecryptFinal_ex(ctx, back + n1, &n2), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n1 + n2), plain);

    SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
    EXPECT_NE(tls, nullptr);
    SSL_CTX_free(tls);
}

TEST(Dependencies, ZlibAndMinizip)
{
    const char check[] = "123456789";
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(check), 9), 0xCBF43926u);

    const std::wstring scratch = MakeScratchDir(L"Dependencies");
    const std::string path = ToNarrow(scratch + L"\\probe.zip");
    const std::string content = "the member's content";
    zipFile writer = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(zipOpenNewFileInZip(writer, "F", nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 8), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(writer, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
    // The member must be closed before the archive, since zipClose writes the central directory in
    // which the reader looks it up.
    ASSERT_EQ(zipCloseFileInZip(writer), ZIP_OK);
    ASSERT_EQ(zipClose(writer, nullptr), ZIP_OK);

    unzFile reader = unzOpen(path.c_str());
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(unzLocateFile(reader, "F", 1), UNZ_OK);
    ASSERT_EQ(unzOpenCurrentFile(reader), UNZ_OK);
    char buffer[64] = {};
    const int got = unzReadCurrentFile(reader, buffer, sizeof(buffer));
    // A negative result is an error code; it is turned into an empty text, so the comparison fails
    // instead of building a string of a huge length.
    EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), content);
    EXPECT_EQ(unzCloseCurrentFile(reader), UNZ_OK);
    unzClose(reader);
}

} // namespace
