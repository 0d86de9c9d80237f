/*
 * Runs one table of boundary cases through a recency check and the chunk size that follows from
 * it. Each case passes its file with the same fixed current time, so the outcome doesn't depend on
 * the clock.
 */
#include <gtest/gtest.h>

#include "Class/HotFileRule.h"

namespace {

// Times count 100-nanosecond ticks: 3,600 seconds of 10,000,000 ticks make 36,000,000,000.
constexpr uint64_t kHour = 36000000000ull;
constexpr uint64_t kDay = 24 * kHour;
constexpr uint64_t kNow = 133000000000000000ull;

XFile File(uint64_t created, uint64_t written, uint64_t size)
{
    XFile file{};
    file.creationTime = created;
    file.lastWriteTime = written;
    // The split matters for the cases around 32,767 chunks of 512 KiB: 17,179,344,896 bytes gives
    // a high half of 3.
    file.sizeHigh = static_cast<uint32_t>(size >> 32);
    file.sizeLow = static_cast<uint32_t>(size);
    return file;
}

TEST(HotFileRule, Table)
{
    const uint64_t old = kNow - 30 * kDay;
    const struct {
        const char* what;
        XFile file;
        bool hot;
        uint32_t chunk;
    } cases[] = {
        {"written an hour and a bit after creation, yesterday", File(old, kNow - kDay, 1000), true, 0x40000},
        {"written exactly an hour after creation", File(kNow - kDay - kHour, kNow - kDay, 1000), false, 0xA00000},
        {"creation equal to last write (as Wine reports)", File(kNow - kDay, kNow - kDay, 1000), false, 0xA00000},
        {"written eight days ago", File(old, kNow - 8 * kDay, 1000), false, 0xA00000},
        {"written exactly seven days ago", File(old, kNow - 7 * kDay, 1000), false, 0xA00000},
        {"hot and 100,000,000 bytes", File(old, kNow - kDay, 100000000), true, 0x40000},
        {"hot and above 100,000,000 bytes", File(old, kNow - kDay, 100000001), true, 0x80000},
        {"hot, 32,767 chunks of 512 KiB", File(old, kNow - kDay, 32767ull * 0x80000), true, 0x80000},
        {"hot, one byte more than 32,767 chunks hold", File(old, kNow - kDay, 32767ull * 0x80000 + 1), true,
         0xA00000},
    };
    // Both functions get the same current time, since the chunk size depends on whether the file
    // counts as hot.
    for (const auto& c : cases) {
        EXPECT_EQ(IsRecentlyChanged(c.file, kNow), c.hot) << c.what;
        EXPECT_EQ(ChunkSizeFor(c.file, kNow), c.chunk) << c.what;
    }
}

} // namespace
