#include "Base/DigestText.h"

std::string HexDigits(const uint8_t* bytes, size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string Md5ToHex(const uint8_t* digest)
{
    return HexDigits(digest, 16);
}

std::string Sha256ToHex(const uint8_t* digest)
{
    return HexDigits(digest, 32);
}
