#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "Class/XInventory.h"
#include "Platform/BackupStream.h"
#include "Class/StreamSearch.h"
#include "Base/WakeSignal.h"

// What the analyzer's threads share besides the ring.
namespace AnalyzeShared {

// The scan state of a file node is written by the reader and read by the hasher while both run.
inline uint8_t LoadState(const XFile* file)
{
    return __atomic_load_n(&file->state, __ATOMIC_ACQUIRE);
}
inline void AddState(XFile* file, uint8_t amount)
{
    __atomic_fetch_add(&file->state, amount, __ATOMIC_ACQ_REL);
}
inline void SubtractState(XFile* file, uint8_t amount)
{
    __atomic_fetch_sub(&file->state, amount, __ATOMIC_ACQ_REL);
}

inline bool JobFailed(const XInventory& inventory)
{
    return inventory.statistics.failed != 0;
}
inline void FailRead(XInventory& inventory)
{
    inventory.statistics.Fail(JOB_READ_ERROR);
}

inline uint64_t FileSize(const XFile* file)
{
    return (uint64_t(file->sizeHigh) << 32) | file->sizeLow;
}

// Tells the hasher that the reader marked a file; the hasher's waits end early on it. Only a
// hasher that waits (inside a HasherWaits) is signalled.
void SignalReader();
// Tells the hasher that the reader ended, waiting or not.
void SignalReaderEnded();

// The hasher waits for a mark while one lives; it then checks the marks before each wait, so a
// mark made meanwhile is seen or signalled.
class HasherWaits {
public:
    HasherWaits();
    ~HasherWaits();
    HasherWaits(const HasherWaits&) = delete;
    HasherWaits& operator=(const HasherWaits&) = delete;
};
// What SignalReader sets, for the hasher's waits.
const WakeSignal& ReaderSignal();

} // namespace AnalyzeShared
