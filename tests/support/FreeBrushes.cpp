/*
 * Makes solid brushes until creation fails or the bound is reached, then frees them all and
 * returns how many there were.
 */
#include "tests/support/FreeBrushes.h"

#include <windows.h>

#include <vector>

int CountFreeBrushes()
{
    std::vector<HBRUSH> made;
    made.reserve(70000);
    // Bounded, in case a system never runs out.
    while (made.size() < 1000000) {
        const HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
        if (brush == nullptr)
            break;
        made.push_back(brush);
    }
    for (HBRUSH brush : made)
        DeleteObject(brush);
    return static_cast<int>(made.size());
}
