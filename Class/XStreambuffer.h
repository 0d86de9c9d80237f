#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "Base/JobWait.h"
#include "Base/WakeSignal.h"

// A ring of length-prefixed records handed from one producer thread to one consumer thread
// without a lock. Each side writes only its own position and total; the two totals, read with
// acquire and written with release ordering, are the only state both sides read.
//
// Record: a 32-bit length L, then L payload bytes. A data record has L = recordMax; an
// end-of-directory record has L = 4 and the payload "UP" (or "NL" when the directory could not be
// listed, so the consumer keeps what it knew of it).
//
// Every wait also ends when the job has failed (the flag given to the constructor) or the other
// side has gone (Close): a producer must never block forever on a consumer that stopped reading.
class XStreambuffer {
public:
    static constexpr int32_t kDefaultCapacity = 10001000;
    static constexpr int32_t kSpare = 1024;
    static constexpr int32_t kEndRecordLength = 4;
    static constexpr DWORD kWriteWaitMs = 100;
    static constexpr DWORD kReadWaitMs = 200;
    // Bytes gathered (or freed) before a waiting side is woken; a quarter of a small ring.
    static constexpr int32_t kWakeBatch = 65536;

    // `failed` is the job-failed flag whose setting ends every wait (may be null).
    explicit XStreambuffer(int32_t recordMax, const std::atomic<uint8_t>* failed = nullptr,
                           int32_t capacity = kDefaultCapacity);
    ~XStreambuffer();
    XStreambuffer(const XStreambuffer&) = delete;
    XStreambuffer& operator=(const XStreambuffer&) = delete;

    // Producer: reserves the next data record and returns its payload (recordMax bytes), or null
    // when the wait for space ended because the job failed or the consumer went away. Calling it
    // again without Commit reuses the same slot.
    uint8_t* WriteInPlace();
    void Commit();
    // Producer: writes and publishes an end-of-directory record; false when the wait ended early.
    // `listed` false marks a directory whose listing failed.
    bool WriteUp(bool listed = true);
    // Producer: no record follows.
    void SetEndOfStream();

    // Consumer: waits until a record is there; false when the stream ended (end of stream with
    // nothing left) or the wait ended because the job failed or the producer went away.
    bool Read(int32_t& length, const uint8_t*& payload);
    // Consumer: without waiting; false when no whole record is waiting.
    bool TryRead(int32_t& length, const uint8_t*& payload);
    // Consumer: releases the record Read gave; false (and logged) when none was waiting.
    bool ReadCommit();

    // Either side: the side calling it stops; the other side's waits end.
    void Close();

    // Root names of the walked volumes travel beside the records (a record's name field holds
    // only 259 characters). The producer posts one before each root record.
    void PostRootName(const std::wstring& name);
    bool TakeRootName(std::wstring& name);

    bool EndOfStream() const { return endOfStream_.load(std::memory_order_acquire) != 0; }
    uint32_t Waiting() const
    {
        return totalWritten_.load(std::memory_order_acquire) - totalRead_.load(std::memory_order_acquire);
    }
    bool Finished() const { return EndOfStream() && Waiting() == 0; }
    bool Closed() const { return closed_.load(std::memory_order_acquire); }
    bool JobFailed() const { return failed_ != nullptr && failed_->load() != 0; }

    // The statistics line the scan logs.
    std::wstring StatisticsText() const;

    int32_t Capacity() const { return capacity_; }
    int32_t RecordMax() const { return recordMax_; }
    int32_t ReadPos() const { return readPos_; }
    int32_t WritePos() const { return writePos_; }
    int32_t HighWater() const { return highWater_; }
    int32_t ReadWaits() const { return readWaits_.load(); }
    int32_t WriteWaits() const { return writeWaits_.load(); }

private:
    bool WaitForSpace(uint32_t needed);
    // A wait of one side: woken by the other, ended by the job's failure or the ring's close.
    JobWait SideWait(const WakeSignal& wake, uint32_t slice) const;
    // Waiting(), read in the single total order that the waiting flags take part in.
    uint32_t WaitingOrdered() const { return totalWritten_.load() - totalRead_.load(); }
    void Publish(int32_t length);

    // The ring comes straight from the system's pages, unfilled: a page reads as zeros until it
    // is first written and takes memory only once touched, so a walk of a few folders does not pay
    // for the whole ring. Every byte a reader takes lies inside a record the writer published (its
    // length and its payload, which may run at most 4 bytes into the spare).
    struct RingRelease {
        void operator()(uint8_t* ring) const;
    };
    std::unique_ptr<uint8_t, RingRelease> buffer_;
    int32_t readPos_ = 0;
    int32_t writePos_ = 0;
    int32_t capacity_;
    int32_t recordMax_;
    std::atomic<uint32_t> totalRead_{0};
    std::atomic<uint32_t> totalWritten_{0};
    std::atomic<uint8_t> endOfStream_{0};
    std::atomic<bool> closed_{false};
    int32_t highWater_ = 0;
    std::atomic<int32_t> readWaits_{0};
    std::atomic<int32_t> writeWaits_{0};
    const std::atomic<uint8_t>* failed_;
    const uint32_t wakeBatch_;
    // Waiting bytes at or below which a waiting writer has room for a record and a batch more.
    const uint32_t writerResume_;
    // Wake-ups: a wait takes at most its time-out, but ends as soon as the other side moves. A side
    // signals only while the other one says it waits: a wake-up per record would cost more than
    // the record.
    WakeSignal dataSignal_;
    WakeSignal spaceSignal_;
    std::atomic<bool> readerWaiting_{false};
    std::atomic<bool> writerWaiting_{false};
    std::mutex rootLock_;
    std::deque<std::wstring> rootNames_;
};
