#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

// The per-destination counters of a run, added to by the upload threads at once: each add is
// atomic (like XRunStats::AddAnalyzedBytes), and an index the counters don't reach is left alone.
inline void AddDestinationCounter(std::vector<uint64_t>& counters, int index, int64_t value)
{
    if (index < 0 || static_cast<size_t>(index) >= counters.size())
        return;
    static_assert(sizeof(uint64_t) == sizeof(LONG64), "64-bit counter");
    InterlockedExchangeAdd64(reinterpret_cast<volatile LONG64*>(&counters[index]), static_cast<LONG64>(value));
}

inline void AddDestinationCounter(std::vector<int32_t>& counters, int index, int32_t value)
{
    if (index < 0 || static_cast<size_t>(index) >= counters.size())
        return;
    static_assert(sizeof(int32_t) == sizeof(LONG), "32-bit counter");
    InterlockedExchangeAdd(reinterpret_cast<volatile LONG*>(&counters[index]), static_cast<LONG>(value));
}
