#include <gtest/gtest.h>

#include "Class/XStreambuffer.h"

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kRecord = 40;
// Room for a few dozen records, so that a long run wraps the ring many times.
constexpr int32_t kSmallCapacity = 3000;

// One step of the producer's plan: a data record with a sequence number, an end record, or a
// reservation that is abandoned (it must never reach the consumer).
enum class Step { Data, End, Abandoned };

std::vector<Step> MakePlan(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<Step> plan;
    for (size_t i = 0; i < count; ++i) {
        const int value = pick(random);
        plan.push_back(value < 6 ? Step::Data : value < 9 ? Step::End : Step::Abandoned);
    }
    return plan;
}

void FillPayload(uint8_t* payload, uint32_t sequence)
{
    // The whole payload depends on the sequence number, so an overwrite anywhere shows.
    for (int32_t i = 0; i < kRecord; i += 4) {
        const uint32_t word = sequence * 2654435761u + static_cast<uint32_t>(i);
        std::memcpy(payload + i, &word, 4);
    }
}

bool PayloadMatches(const uint8_t* payload, uint32_t sequence)
{
    uint8_t expected[kRecord];
    FillPayload(expected, sequence);
    return std::memcmp(payload, expected, kRecord) == 0;
}

TEST(XStreambufferTest, FastProducerSlowConsumerKeepsEveryRecordInOrderOverManyWraps)
{
    const std::vector<Step> plan = MakePlan(60000, 12345);
    XStreambuffer stream(kRecord, nullptr, kSmallCapacity);
    std::thread producer([&] {
        uint32_t sequence = 0;
        for (Step step : plan) {
            if (step == Step::End) {
                ASSERT_TRUE(stream.WriteUp());
                continue;
            }
            uint8_t* slot = stream.WriteInPlace();
            ASSERT_NE(slot, nullptr);
            if (step == Step::Abandoned) {
                FillPayload(slot, 0xDEADBEEF);
                continue;
            }
            FillPayload(slot, sequence++);
            stream.Commit();
        }
        stream.SetEndOfStream();
    });

    std::mt19937 random(99);
    std::vector<Step> seen;
    uint32_t expectedSequence = 0;
    size_t faults = 0;
    int32_t length = 0;
    const uint8_t* payload = nullptr;
    while (stream.Read(length, payload)) {
        if (length == XStreambuffer::kEndRecordLength) {
            seen.push_back(Step::End);
        } else {
            seen.push_back(Step::Data);
            if (length != kRecord || !PayloadMatches(payload, expectedSequence))
                ++faults;
            ++expectedSequence;
        }
        // A slow consumer: the producer keeps finding the ring full.
        if (random() % 4 == 0)
            std::this_thread::yield();
        ASSERT_TRUE(stream.ReadCommit());
    }
    producer.join();

    std::vector<Step> published;
    for (Step step : plan)
        if (step != Step::Abandoned)
            published.push_back(step);
    EXPECT_EQ(faults, 0u);
    EXPECT_EQ(seen, published);
    EXPECT_TRUE(stream.Finished());
    // Both sides wrapped at the same records.
    EXPECT_EQ(stream.ReadPos(), stream.WritePos());
    EXPECT_EQ(stream.Waiting(), 0u);
}

TEST(XStreambufferTest, RecordsNeverStartWhereTheyWouldPassTheCapacity)
{
    XStreambuffer stream(kRecord, nullptr, kSmallCapacity);
    for (int i = 0; i < 500; ++i) {
        if (i % 3 == 0) {
            ASSERT_TRUE(stream.WriteUp());
        } else {
            ASSERT_NE(stream.WriteInPlace(), nullptr);
            stream.Commit();
        }
        EXPECT_LE(stream.WritePos() + kRecord, kSmallCapacity);
        int32_t length = 0;
        const uint8_t* payload = nullptr;
        ASSERT_TRUE(stream.TryRead(length, payload));
        ASSERT_TRUE(stream.ReadCommit());
        EXPECT_EQ(stream.ReadPos(), stream.WritePos());
    }
}

TEST(XStreambufferTest, EndOfStreamWithNothingWrittenEndsTheConsumerAtOnce)
{
    XStreambuffer stream(kRecord, nullptr, kSmallCapacity);
    stream.SetEndOfStream();
    int32_t length = 0;
    const uint8_t* payload = nullptr;
    EXPECT_FALSE(stream.Read(length, payload));
    EXPECT_TRUE(stream.Finished());
}

TEST(XStreambufferTest, ReadCommitWithNothingWaitingFailsWithoutMoving)
{
    XStreambuffer stream(kRecord, nullptr, kSmallCapacity);
    EXPECT_FALSE(stream.ReadCommit());
    EXPECT_EQ(stream.ReadPos(), 0);
    EXPECT_EQ(stream.ReadWaits(), 1);
}

// Fills the ring until the next reservation would have to wait.
void FillRing(XStreambuffer& stream)
{
    while (stream.Waiting() < static_cast<uint32_t>(stream.Capacity() - stream.RecordMax() - 1004)) {
        ASSERT_NE(stream.WriteInPlace(), nullptr);
        stream.Commit();
    }
}

// How the other side stops: the job fails, or the consumer closes the stream.
struct StopCase {
    const char* name;
    bool failJob;
};

class StreamStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StreamStopTest, AProducerWaitingForSpaceReturnsWhenTheOtherSideStops)
{
    std::atomic<uint8_t> failed{0};
    XStreambuffer stream(kRecord, &failed, kSmallCapacity);
    FillRing(stream);
    std::atomic<bool> waiting{false};
    uint8_t* slot = reinterpret_cast<uint8_t*>(1);
    bool upWritten = true;
    std::thread producer([&] {
        waiting = true;
        slot = stream.WriteInPlace();
        upWritten = stream.WriteUp();
    });
    while (!waiting)
        std::this_thread::yield();
    if (GetParam().failJob)
        failed = 1;
    else
        stream.Close();
    producer.join(); // hangs if the waits ignore the stop
    EXPECT_EQ(slot, nullptr);
    EXPECT_FALSE(upWritten);
}

TEST_P(StreamStopTest, AConsumerWaitingForRecordsReturnsWhenTheOtherSideStops)
{
    std::atomic<uint8_t> failed{0};
    XStreambuffer stream(kRecord, &failed, kSmallCapacity);
    std::atomic<bool> waiting{false};
    bool got = true;
    std::thread consumer([&] {
        waiting = true;
        int32_t length = 0;
        const uint8_t* payload = nullptr;
        got = stream.Read(length, payload);
    });
    while (!waiting)
        std::this_thread::yield();
    if (GetParam().failJob)
        failed = 1;
    else
        stream.Close();
    consumer.join();
    EXPECT_FALSE(got);
}

INSTANTIATE_TEST_SUITE_P(Stops, StreamStopTest,
                         ::testing::Values(StopCase{"JobFailed", true}, StopCase{"Closed", false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(XStreambufferTest, RootNamesTravelWholeBesideTheRecords)
{
    XStreambuffer stream(kRecord, nullptr, kSmallCapacity);
    const std::wstring longName(700, L'n');
    stream.PostRootName(longName);
    stream.PostRootName(L"D:\\");
    std::wstring name;
    ASSERT_TRUE(stream.TakeRootName(name));
    EXPECT_EQ(name, longName);
    ASSERT_TRUE(stream.TakeRootName(name));
    EXPECT_EQ(name, L"D:\\");
    EXPECT_FALSE(stream.TakeRootName(name));
}

} // namespace
