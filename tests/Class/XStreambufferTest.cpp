#include <gtest/gtest.h>

#include "Class/XStreambuffer.h"

#include <psapi.h>

#include <atomic>
#include <cstring>
#include <deque>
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

// The ring's geometry for the byte-ownership walk: small records in a small ring, scan records in a
// small ring and in the ring the scans use.
struct RingCase {
    const char* name;
    int32_t recordMax;
    int32_t capacity;
    int endEvery; // one write in this many is an end record (0: none)
    int records;
    bool throughSpare; // the geometry makes records run past the capacity into the spare
};

class RingBytesTest : public ::testing::TestWithParam<RingCase> {};

// Single-threaded, so that a record of which ring byte was last written for which record can be kept
// beside the ring: the writer fills each payload it is given whole, and a reader must find every
// byte of the record it takes (length and payload) written for that record and not overwritten
// since, including the bytes a record runs into the spare past the capacity.
TEST_P(RingBytesTest, EveryByteAReaderTakesWasWrittenForThatRecord)
{
    const RingCase ring = GetParam();
    XStreambuffer stream(ring.recordMax, nullptr, ring.capacity);
    const int32_t ringBytes = ring.capacity + XStreambuffer::kSpare;
    std::vector<int32_t> writtenFor(static_cast<size_t>(ringBytes), -1);
    struct Published {
        int32_t id;
        int32_t length;
    };
    std::deque<Published> waiting;
    std::vector<uint8_t> pattern(static_cast<size_t>(ring.recordMax));
    const auto fillPattern = [&](int32_t id) {
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<uint8_t>(id * 31 + static_cast<int32_t>(i) * 7);
    };

    uint8_t* base = nullptr;
    int32_t nextId = 0;
    const auto write = [&](bool end) {
        const int32_t at = stream.WritePos();
        int32_t length = XStreambuffer::kEndRecordLength;
        if (end) {
            ASSERT_TRUE(stream.WriteUp());
        } else {
            uint8_t* slot = stream.WriteInPlace();
            ASSERT_NE(slot, nullptr);
            if (base == nullptr)
                base = slot - 4 - at;
            ASSERT_EQ(slot, base + at + 4);
            fillPattern(nextId);
            std::memcpy(slot, pattern.data(), pattern.size());
            stream.Commit();
            length = ring.recordMax;
        }
        ASSERT_LE(at + 4 + length, ringBytes);
        std::fill(writtenFor.begin() + at, writtenFor.begin() + at + 4 + length, nextId);
        waiting.push_back({nextId++, length});
    };

    int faults = 0;
    int intoSpare = 0;
    const auto read = [&] {
        int32_t length = 0;
        const uint8_t* payload = nullptr;
        ASSERT_TRUE(stream.TryRead(length, payload));
        const Published expected = waiting.front();
        waiting.pop_front();
        ASSERT_EQ(length, expected.length);
        ASSERT_NE(base, nullptr);
        const int64_t at = payload - 4 - base;
        ASSERT_GE(at, 0);
        ASSERT_LE(at + 4 + length, ringBytes);
        for (int64_t i = at; i < at + 4 + length; ++i)
            faults += writtenFor[static_cast<size_t>(i)] != expected.id ? 1 : 0;
        if (length == ring.recordMax) {
            fillPattern(expected.id);
            faults += std::memcmp(payload, pattern.data(), pattern.size()) != 0 ? 1 : 0;
        }
        intoSpare += at + 4 + length > ring.capacity ? 1 : 0;
        ASSERT_TRUE(stream.ReadCommit());
    };

    // The room the ring promises a writer without waiting: the writer never waits here (no
    // reader would free it).
    const auto room = [&](bool end) {
        const uint32_t needed = end ? 1008u : static_cast<uint32_t>(ring.recordMax) + 1004u;
        return stream.Waiting() < static_cast<uint32_t>(ring.capacity) - needed;
    };

    std::mt19937 random(static_cast<unsigned>(ring.recordMax) * 7919u);
    const auto pickEnd = [&] { return ring.endEvery != 0 && random() % static_cast<unsigned>(ring.endEvery) == 0; };
    // The first record is a data record: its slot tells where the ring lies.
    write(false);
    while (nextId < ring.records && !HasFatalFailure()) {
        const int choice = static_cast<int>(random() % 8);
        if (choice == 0) {
            // A burst that fills the ring to the writer's limit.
            for (bool end = pickEnd(); room(end) && nextId < ring.records && !HasFatalFailure(); end = pickEnd())
                write(end);
        } else if (choice < 5 || waiting.empty()) {
            const bool end = pickEnd();
            if (room(end))
                write(end);
        } else {
            const int count = 1 + static_cast<int>(random() % 50);
            for (int i = 0; i < count && !waiting.empty() && !HasFatalFailure(); ++i)
                read();
        }
    }
    while (!waiting.empty() && !HasFatalFailure())
        read();
    EXPECT_EQ(faults, 0);
    if (ring.throughSpare) {
        EXPECT_GT(intoSpare, 0) << "no record ran into the spare";
    }
    EXPECT_EQ(stream.Waiting(), 0u);
}

// A ring of 50 scan records and the room for one more but 4 bytes: the last record of every lap
// runs 4 bytes into the spare.
constexpr int32_t kLapWithSpare = 50 * (592 + 4) + 592;

INSTANTIATE_TEST_SUITE_P(
    Geometries, RingBytesTest,
    ::testing::Values(RingCase{"SmallRecordsWithEnds", kRecord, kSmallCapacity, 4, 200000, true},
                      RingCase{"ScanRecordsThroughTheSpare", 592, kLapWithSpare, 0, 100000, true},
                      RingCase{"ScanRecordsWithEnds", 592, 30000, 4, 100000, false},
                      RingCase{"ScanRing", 592, XStreambuffer::kDefaultCapacity, 4, 60000, false}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

SIZE_T WorkingSetBytes()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.WorkingSetSize;
}

// The scan's ring is 9.5 MiB; a walk of a few folders writes a few records of it. Making it fills
// nothing, and writing a record brings in only the pages it lies on.
TEST(XStreambufferTest, TheRingTakesMemoryOnlyWhereItIsWritten)
{
    constexpr int64_t kMiB = 1024 * 1024;
    const int64_t before = static_cast<int64_t>(WorkingSetBytes());
    XStreambuffer stream(592);
    const int64_t made = static_cast<int64_t>(WorkingSetBytes());
    for (int i = 0; i < 100; ++i) {
        uint8_t* slot = stream.WriteInPlace();
        ASSERT_NE(slot, nullptr);
        std::memset(slot, 0x5A, 592);
        stream.Commit();
    }
    const int64_t written = static_cast<int64_t>(WorkingSetBytes());
    EXPECT_LT(made - before, kMiB) << "the ring took " << (made - before) << " bytes when made";
    EXPECT_LT(written - before, kMiB) << "100 records took " << (written - before) << " bytes";
}

} // namespace
