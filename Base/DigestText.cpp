/*
 * Turns bytes into unseparated hexadecimal text and single digits back into numbers.
 */
#include "Base/DigestText.h"

std::string HexDigits(const uint8_t* bytes, size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // The high half comes first: 0xAF gives "A" (10) then "F" (15), and 0x05 keeps its zero as
        // "05".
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

int HexDigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}
