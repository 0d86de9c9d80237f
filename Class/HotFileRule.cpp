/*
 * Judges from a file's two timestamps whether it is hot, then picks its chunk size from that and
 * its length.
 */
#include "Class/HotFileRule.h"

#include "Class/InventoryFormat.h"

#include <windows.h>

namespace {

constexpr uint64_t kHour = 36000000000ull;
constexpr uint64_t kSevenDays = 6048000000000ull;

uint64_t SystemNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

} // namespace

bool IsRecentlyChanged(const XFile& file, uint64_t now)
{
    if (now == 0)
        now = SystemNow();
    // Sums, not differences, so the unsigned times can't wrap when creation follows the write or
    // the write lies ahead of now.
    return file.lastWriteTime > file.creationTime + kHour && file.lastWriteTime + kSevenDays > now;
}

uint32_t ChunkSizeFor(const XFile& file, uint64_t now)
{
    if (!IsRecentlyChanged(file, now))
        return kChunkSize;
    const uint64_t size = (uint64_t(file.sizeHigh) << 32) | file.sizeLow;
    const uint32_t chunk = size > 100000000ull ? kLargeHotChunkSize : kHotChunkSize;
    const uint64_t chunks = (size + chunk - 1) / chunk;
    // Only 512 KiB chunks can reach the limit, above 17,179,344,896 bytes (32,767 of them).
    return chunks > uint64_t(InventoryFormat::kMaxChunks) ? kChunkSize : chunk;
}
