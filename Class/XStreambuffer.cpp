#include "Class/XStreambuffer.h"

#include "Class/XLog.h"
#include "Base/JobWait.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

namespace {
// Fewer waiting bytes than the smallest record (an end record) means an empty ring.
constexpr uint32_t kSmallestRecord = 8;

uint8_t* TakeRingPages(size_t size)
{
    void* pages = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr)
        throw std::bad_alloc();
    return static_cast<uint8_t*>(pages);
}

} // namespace

void XStreambuffer::RingRelease::operator()(uint8_t* ring) const
{
    VirtualFree(ring, 0, MEM_RELEASE);
}

XStreambuffer::XStreambuffer(int32_t recordMax, const std::atomic<uint8_t>* failed, int32_t capacity)
    : buffer_(TakeRingPages(static_cast<size_t>(capacity) + kSpare)), capacity_(capacity), recordMax_(recordMax),
      failed_(failed), wakeBatch_(static_cast<uint32_t>(std::min(kWakeBatch, capacity / 4))),
      writerResume_(static_cast<uint32_t>(std::max<int64_t>(
          0, static_cast<int64_t>(capacity) - recordMax - kSpare - static_cast<int64_t>(wakeBatch_))))
{
}

XStreambuffer::~XStreambuffer() = default;

JobWait XStreambuffer::SideWait(const WakeSignal& wake, uint32_t slice) const
{
    JobWait wait;
    wait.WakeOn(wake).Slice(slice).PeerEnded([this] { return Closed(); });
    if (failed_ != nullptr)
        wait.WatchFailed(failed_);
    else
        wait.IgnoreJob();
    return wait;
}

bool XStreambuffer::WaitForSpace(uint32_t needed)
{
    // Room is measured against the capacity less the spare that a record may run past.
    const uint32_t limit = static_cast<uint32_t>(capacity_) - needed;
    if (Waiting() >= limit) {
        // Announce the wait, then look again: a record read between the two tests is not missed.
        SideWait(spaceSignal_, kWriteWaitMs)
            .Announce([this](bool waiting) {
                if (waiting)
                    ++writeWaits_;
                writerWaiting_.store(waiting);
            })
            .Until([this, limit] { return WaitingOrdered() < limit; });
    }
    return Waiting() < limit && !Closed() && !JobFailed();
}

uint8_t* XStreambuffer::WriteInPlace()
{
    if (!WaitForSpace(static_cast<uint32_t>(recordMax_) + 1004))
        return nullptr;
    std::memcpy(buffer_.get() + writePos_, &recordMax_, 4);
    return buffer_.get() + writePos_ + 4;
}

void XStreambuffer::Publish(int32_t length)
{
    writePos_ += length + 4;
    // Sequentially consistent with the reader's announcement: either it sees this record before it
    // sleeps, or this side sees it waiting.
    totalWritten_.fetch_add(static_cast<uint32_t>(length + 4));
    if (writePos_ + recordMax_ > capacity_)
        writePos_ = 0;
    const uint32_t waiting = Waiting();
    if (waiting > static_cast<uint32_t>(highWater_))
        highWater_ = static_cast<int32_t>(waiting);
    // A waiting reader is woken at the end of a directory or once a batch has gathered, not for
    // every record: a wake-up costs more than the record.
    if ((length == kEndRecordLength || waiting >= wakeBatch_) && readerWaiting_.load())
        dataSignal_.Set();
}

void XStreambuffer::Commit()
{
    Publish(recordMax_);
}

bool XStreambuffer::WriteUp(bool listed)
{
    if (!WaitForSpace(1008))
        return false;
    const int32_t length = kEndRecordLength;
    std::memcpy(buffer_.get() + writePos_, &length, 4);
    std::memcpy(buffer_.get() + writePos_ + 4, listed ? L"UP" : L"NL", 4);
    Publish(length);
    return true;
}

void XStreambuffer::SetEndOfStream()
{
    endOfStream_.store(1, std::memory_order_release);
    dataSignal_.Set();
}

bool XStreambuffer::TryRead(int32_t& length, const uint8_t*& payload)
{
    if (Waiting() < kSmallestRecord)
        return false;
    std::memcpy(&length, buffer_.get() + readPos_, 4);
    // A length the producer cannot have written means the ring is broken: stop rather than run
    // past the buffer.
    if (length != kEndRecordLength && length != recordMax_)
        return false;
    payload = buffer_.get() + readPos_ + 4;
    return true;
}

bool XStreambuffer::Read(int32_t& length, const uint8_t*& payload)
{
    if (TryRead(length, payload))
        return true;
    SideWait(dataSignal_, kReadWaitMs)
        .PeerEnded([this] { return Finished() || Closed(); })
        .Announce([this](bool waiting) {
            if (waiting)
                ++readWaits_;
            readerWaiting_.store(waiting);
        })
        .Until([this] { return WaitingOrdered() >= kSmallestRecord; });
    return TryRead(length, payload);
}

bool XStreambuffer::ReadCommit()
{
    if (Waiting() < kSmallestRecord) {
        XLOG(LogLevelDetail, L"XStreambuffer::ReadCommit", L"XSTREAM READWAIT Shouldn't happan on a commit: \n");
        ++readWaits_;
        SideWait(dataSignal_, kReadWaitMs).Limit(kReadWaitMs).Until([this] { return Waiting() >= kSmallestRecord; });
        return false;
    }
    int32_t length = 0;
    std::memcpy(&length, buffer_.get() + readPos_, 4);
    readPos_ += length + 4;
    totalRead_.fetch_add(static_cast<uint32_t>(length + 4));
    if (readPos_ + recordMax_ > capacity_)
        readPos_ = 0;
    // A waiting writer is woken once a batch of room has been freed beyond what it needs.
    if (writerWaiting_.load() && Waiting() <= writerResume_)
        spaceSignal_.Set();
    return true;
}

void XStreambuffer::Close()
{
    closed_.store(true, std::memory_order_release);
    dataSignal_.Set();
    spaceSignal_.Set();
}

void XStreambuffer::PostRootName(const std::wstring& name)
{
    std::lock_guard<std::mutex> guard(rootLock_);
    rootNames_.push_back(name);
}

bool XStreambuffer::TakeRootName(std::wstring& name)
{
    std::lock_guard<std::mutex> guard(rootLock_);
    if (rootNames_.empty())
        return false;
    name = rootNames_.front();
    rootNames_.pop_front();
    return true;
}

std::wstring XStreambuffer::StatisticsText() const
{
    wchar_t text[256] = {};
    const uint32_t written = totalWritten_.load();
    const uint32_t read = totalRead_.load();
    _snwprintf(text, 255, L"XStream - BUFHIGH=%i WriteWait=%i ReadWait=%i WPos=%i RPos=%i TW=%i TR=%i AR=%i\r\n",
               highWater_, writeWaits_.load(), readWaits_.load(), writePos_, readPos_, static_cast<int32_t>(written),
               static_cast<int32_t>(read), static_cast<int32_t>(written - read));
    return text;
}
