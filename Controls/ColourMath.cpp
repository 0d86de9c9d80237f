/*
 * Derives two gradient colours from a base: one with fixed alpha 0xC8, one fully transparent.
 */
#include "Controls/Painters.h"

Argb LighterColour(Argb base)
{
    Argb lighter = 0xC8000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        const Argb channel = ((base >> shift) + 40u) & 0xFFu;
        lighter |= channel << shift;
    }
    return lighter;
}

Argb FadedColour(Argb base)
{
    return base & 0x00FFFFFFu;
}
