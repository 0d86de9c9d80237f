#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Digests as text: two upper-case hexadecimal digits per byte, first byte first. Pure.

std::string HexDigits(const uint8_t* bytes, size_t count);
// The value of one hexadecimal digit of either case; -1 for anything else.
int HexDigitValue(wchar_t c);
// 32 digits of an MD5 digest.
std::string Md5ToHex(const uint8_t* digest);
// 64 digits of a SHA-256 digest.
std::string Sha256ToHex(const uint8_t* digest);
