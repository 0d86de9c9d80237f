/*
 * Computes the CRC from lookup tables built on first use, taking eight bytes per step and then the
 * zero to seven left over one at a time.
 */
#include "Zip/Crc32.h"

namespace {

struct Crc32Tables {
    // Eight tables let the loop take eight bytes per step instead of one.
    uint32_t t[8][256];
    Crc32Tables()
    {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        // t[k][n] is the effect of byte n followed by k zero bytes. Each entry comes from the
        // table before it and from t[0], so t[0] must be complete first and k must rise.
        for (uint32_t n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k)
                t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
};

const Crc32Tables& Tables()
{
    static const Crc32Tables tables;
    return tables;
}

} // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t length)
{
    const auto& t = Tables().t;
    auto p = static_cast<const unsigned char*>(data);
    // Undoes the final complement of the previous call, so pieces chain; a length of 0 returns crc
    // unchanged.
    uint32_t c = ~crc;
    while (length >= 8) {
        // The first byte has seven more after it in the step, hence t[7]; the eighth has none,
        // hence t[0]. Joining bytes by shifts makes the result independent of the host's byte
        // order and of alignment.
        const uint32_t low = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        length -= 8;
    }
    while (length-- > 0)
        c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}
