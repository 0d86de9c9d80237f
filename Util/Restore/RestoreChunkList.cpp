/*
 * Walks both lists in step until a digest or size differs or one ends.
 */
#include "Util/Restore/RestoreChunkList.h"

#include <cstring>

bool SameChunkList(const XLink* first, const XLink* second)
{
    while (first != nullptr && second != nullptr) {
        const auto* a = static_cast<const XHash*>(first->item);
        const auto* b = static_cast<const XHash*>(second->item);
        if (a == nullptr || b == nullptr)
            return true;
        if (std::memcmp(a->digest, b->digest, sizeof(a->digest)) != 0 || a->value != b->value)
            return false;
        first = first->next;
        second = second->next;
    }
    // Here at least one is null; 3 cells against 2 leave a cell against null: false.
    return first == second; // both ended
}
