/*
 * Mixes a password and then each plain byte into three chained keys for zip encryption, and
 * fetches random bytes from Windows.
 */
#include "Zip/ZipCrypt.h"

#include <windows.h>

#include <bcrypt.h>

namespace {

uint32_t CrcByte(uint32_t crc, uint8_t byte)
{
    uint32_t c = (crc ^ byte) & 0xFF;
    for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    return c ^ (crc >> 8);
}

} // namespace

ZipCryptKeys::ZipCryptKeys(const char* password)
{
    if (password == nullptr)
        return;
    for (const char* p = password; *p != 0; ++p)
        Update(static_cast<uint8_t>(*p));
}

void ZipCryptKeys::Update(uint8_t plain)
{
    key0_ = CrcByte(key0_, plain);
    // Takes the low byte of the new key0_, and its own top byte then feeds key2_, so the three
    // steps must keep this order.
    key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
    key2_ = CrcByte(key2_, static_cast<uint8_t>(key1_ >> 24));
}

bool SecureRandomBytes(uint8_t* data, size_t length)
{
    return BCryptGenRandom(nullptr, data, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}
