#pragma once
#include <cstdint>

#include "Class/XInventory.h"

// The hot-file rule: a file written more than an hour after its creation, and less than seven days
// ago, is "hot" and cut into small chunks, so a file that keeps changing in a few places sends only
// those places again. `now` is a UTC FILETIME value; zero takes the system's clock.
bool IsRecentlyChanged(const XFile& file, uint64_t now = 0);

constexpr uint32_t kHotChunkSize = 0x40000;      // 256 KiB
constexpr uint32_t kLargeHotChunkSize = 0x80000; // 512 KiB, for hot files above 100,000,000 bytes
constexpr uint32_t kChunkSize = 0xA00000;        // 10 MiB

// The chunk size for a file. A hot file whose small chunks would number more than the inventory's
// 16-bit chunk count holds (32,767) is cut into 10 MiB chunks instead.
uint32_t ChunkSizeFor(const XFile& file, uint64_t now = 0);
