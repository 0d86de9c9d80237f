/*
 * Checks the ring that carries records of varying length from one producer to one consumer. The
 * producer reserves room with WriteInPlace, fills it and publishes it with Commit under the same
 * length; the consumer takes a record with Read and gives its room back with ReadCommit. A null or
 * false result can just mean that there is no room or no record yet, so the threaded tests retry.
 * Lengths out of range are different: they fail the job in the global g_Inventory, which the
 * fixture provides.
 */
#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Class/XStreamAnalyze.h"
#include "tests/support/TestFiles.h"

#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

class XStreamAnalyzeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scope_ = std::make_unique<CurrentDirectoryScope>(MakeScratchDir(L"StreamAnalyze"));
        inventory_ = std::make_unique<XInventory>();
        g_Inventory = inventory_.get();
    }
    // Runs before the members are destroyed, so the global never points at an inventory that is
    // gone.
    void TearDown() override { g_Inventory = nullptr; }
    std::unique_ptr<CurrentDirectoryScope> scope_;
    std::unique_ptr<XInventory> inventory_;
};

TEST_F(XStreamAnalyzeTest, LengthLimits)
{
    XStreamAnalyze ring(40 * 1024 * 1024);
    // Keeps the ring's waits short.
    ring.waitMilliseconds = 1;
    uint8_t* room = ring.WriteInPlace(0);
    ASSERT_NE(room, nullptr);
    ring.Commit(0);
    room = ring.WriteInPlace(XStreamAnalyze::kMaxRecord);
    ASSERT_NE(room, nullptr);
    // Fills the largest record to its last byte, which is checked after reading.
    std::memset(room, 7, XStreamAnalyze::kMaxRecord);
    ring.Commit(XStreamAnalyze::kMaxRecord);
    EXPECT_EQ(inventory_->statistics.failed, 0);
    uint8_t* payload = nullptr;
    // Starts at a value no record has, so the 0 below must come from Read.
    int32_t length = -1;
    ASSERT_TRUE(ring.Read(payload, length));
    EXPECT_EQ(length, 0) << "an empty record takes its 4 bytes";
    ASSERT_TRUE(ring.ReadCommit());
    ASSERT_TRUE(ring.Read(payload, length));
    EXPECT_EQ(length, XStreamAnalyze::kMaxRecord);
    EXPECT_EQ(payload[XStreamAnalyze::kMaxRecord - 1], 7);
    ASSERT_TRUE(ring.ReadCommit());
    EXPECT_FALSE(ring.Read(payload, length)) << "nothing waits";
    EXPECT_EQ(payload, nullptr);

    EXPECT_EQ(ring.WriteInPlace(XStreamAnalyze::kMaxRecord + 1), nullptr);
    EXPECT_EQ(inventory_->statistics.failed, 1);
    EXPECT_EQ(inventory_->statistics.result, JOB_READ_ERROR);
    // Clears the first failure, so that the next check sees the one caused by the negative length.
    inventory_->statistics.Reset();
    EXPECT_EQ(ring.WriteInPlace(-1), nullptr);
    EXPECT_EQ(inventory_->statistics.result, JOB_READ_ERROR);
}

// The reader ends a file early with an empty record; as the last record of the stream it must still
// reach the consumer.
TEST_F(XStreamAnalyzeTest, AnEmptyRecordAloneAtTheEndIsReadable)
{
    XStreamAnalyze ring(40 * 1024 * 1024);
    ring.waitMilliseconds = 1;
    ASSERT_NE(ring.WriteInPlace(0), nullptr);
    ring.Commit(0);
    uint8_t* payload = nullptr;
    int32_t length = -1;
    ASSERT_TRUE(ring.Read(payload, length));
    EXPECT_EQ(length, 0);
    ASSERT_TRUE(ring.ReadCommit());
    // The only record has been given back, so there is nothing left to commit.
    EXPECT_FALSE(ring.ReadCommit());
}

TEST_F(XStreamAnalyzeTest, ProducerAndConsumerAcrossManyWraps)
{
    // A small ring so the producer wraps many times; records of varied lengths carry their number.
    XStreamAnalyze ring(24 * 1024 * 1024);
    ring.waitMilliseconds = 1;
    constexpr int kRecords = 400;
    // The length follows from the number alone, so both threads work it out without sharing
    // anything. Record 0 is empty; record 398 gives 3151762 % 3145728 = 6034, plus 4 is 6038.
    // Together the records come to roughly 600 MiB, about 25 times the ring.
    auto lengthOf = [](int i) { return static_cast<int32_t>((i * 7919) % (3 * 1024 * 1024)) + (i % 5 == 0 ? 0 : 4); };
    std::thread producer([&]() {
        for (int i = 0; i < kRecords; ++i) {
            const int32_t length = lengthOf(i);
            uint8_t* room = nullptr;
            // Null means no room yet; the lengths are all in range, so trying again is enough.
            while ((room = ring.WriteInPlace(length)) == nullptr) {
            }
            for (int32_t b = 0; b < length; ++b)
                room[b] = static_cast<uint8_t>(i + b);
            ring.Commit(length);
        }
        ring.endOfStream = 1;
    });
    int received = 0, bad = 0;
    while (received < kRecords) {
        uint8_t* payload = nullptr;
        int32_t length = 0;
        if (!ring.Read(payload, length))
            continue;
        if (length != lengthOf(received))
            ++bad;
        // Samples the payload. The step of 4099 is 3 more than a multiple of 256, so the expected
        // byte changes from sample to sample.
        for (int32_t b = 0; b < length && bad == 0; b += 4099)
            if (payload[b] != static_cast<uint8_t>(received + b))
                ++bad;
        // Only now may the producer reuse the room, so the payload must be checked before this.
        ASSERT_TRUE(ring.ReadCommit());
        ++received;
    }
    producer.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(ring.wraps, 10);
    EXPECT_EQ(inventory_->statistics.failed, 0);
}

// Random lengths (empty ones among them) from a fast producer to a consumer that keeps pausing: the
// producer must wait for room rather than overwrite what the consumer has not read.
TEST_F(XStreamAnalyzeTest, SlowConsumerLosesNothingAcrossWraps)
{
    XStreamAnalyze ring(24 * 1024 * 1024);
    ring.waitMilliseconds = 1;
    constexpr int kRecords = 300;
    std::vector<int32_t> lengths(kRecords);
    // A fixed seed gives the same lengths on every run.
    std::mt19937 random(17);
    // About one record in eight is empty; the others have from 4 bytes to 3 MiB + 3.
    for (int32_t& length : lengths)
        length = random() % 8 == 0 ? 0 : static_cast<int32_t>(4 + random() % (3 * 1024 * 1024));
    std::thread producer([&]() {
        for (int i = 0; i < kRecords; ++i) {
            uint8_t* room = nullptr;
            while ((room = ring.WriteInPlace(lengths[i])) == nullptr) {
            }
            // The factor 31 sets neighbouring records apart, so stale or overwritten bytes show.
            for (int32_t b = 0; b < lengths[i]; ++b)
                room[b] = static_cast<uint8_t>(i * 31 + b);
            ring.Commit(lengths[i]);
        }
    });
    int received = 0, bad = 0;
    while (received < kRecords) {
        uint8_t* payload = nullptr;
        int32_t length = 0;
        if (!ring.Read(payload, length))
            continue;
        if (received % 7 == 0)
            Sleep(5); // the consumer falls behind; the producer fills the ring meanwhile
        if (length != lengths[received])
            ++bad;
        // Checks each byte, not a sample, since an overwrite may touch only a few. It stops at the
        // first fault.
        for (int32_t b = 0; b < length && bad == 0; ++b)
            if (payload[b] != static_cast<uint8_t>(received * 31 + b))
                ++bad;
        ASSERT_TRUE(ring.ReadCommit());
        ++received;
    }
    producer.join();
    EXPECT_EQ(bad, 0);
    // About 390 MiB pass through 24 MiB, some 16 laps, so the limit leaves a margin.
    EXPECT_GT(ring.wraps, 10);
    EXPECT_GT(ring.writeWaits.load(), 0) << "the producer had to wait for room";
    EXPECT_EQ(inventory_->statistics.failed, 0);
}

} // namespace
