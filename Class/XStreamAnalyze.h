#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "Base/WakeSignal.h"

// Carries the analyzer's records (security descriptors and data chunks, each a 4-byte length and
// up to 10 MiB of payload) from its reading thread to its hashing thread. One producer, one
// consumer, no lock: each side moves only its own position and total, and a record becomes
// visible when the producer's total includes it.
class XStreamAnalyze {
public:
    static constexpr int32_t kMaxRecord = 0xA00000;
    static constexpr int32_t kDefaultCapacity = 100000000;

    explicit XStreamAnalyze(int32_t capacity = kDefaultCapacity);
    ~XStreamAnalyze();
    XStreamAnalyze(const XStreamAnalyze&) = delete;
    XStreamAnalyze& operator=(const XStreamAnalyze&) = delete;

    // Room for an `length`-byte payload, or null when the ring is too full (after a pause) or the
    // length is out of range (the job then fails with JOB_READ_ERROR).
    uint8_t* WriteInPlace(int32_t length);
    // Publishes the record just written.
    void Commit(int32_t length);
    // The current record (it stays in place); false after a pause when nothing waits.
    bool Read(uint8_t*& payload, int32_t& length);
    // Releases the current record; false after a pause when nothing waits.
    bool ReadCommit();

    std::atomic<uint8_t> endOfStream{0};
    int32_t highWater = 0;
    std::atomic<int32_t> readWaits{0};
    std::atomic<int32_t> writeWaits{0};
    int32_t wraps = 0;
    // The pause of a side that must wait; tests shorten it. A wait ends early when the other side
    // moves, so a pause costs nothing once there is something to do.
    uint32_t waitMilliseconds = 100;

private:
    bool Waiting();
    bool HasRoom(int32_t length) const;
    int32_t LengthAt(int32_t position, const wchar_t* function) const;

    std::unique_ptr<uint8_t[]> buffer_;
    int32_t capacity_;
    int32_t readPos_ = 0;
    int32_t writePos_ = 0;
    std::atomic<uint64_t> totalRead_{0};
    std::atomic<uint64_t> totalWritten_{0};
    // Where the producer last wrapped to 0; -1 once the consumer has followed.
    std::atomic<int32_t> wrapPos_;
    // Set by a commit (data to read) and a release (room to write) while the other side waits for
    // one: a busy side needs no wake-up.
    WakeSignal committed_;
    WakeSignal released_;
    std::atomic<bool> consumerWaits_{false};
    std::atomic<bool> producerWaits_{false};
};

// The ring of the analyze phase under way, or null.
extern std::atomic<XStreamAnalyze*> g_StreamAnalyze;
