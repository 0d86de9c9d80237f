#include "Class/XStreamAnalyze.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Base/JobWait.h"

#include <windows.h>

#include <cstring>
#include <functional>

std::atomic<XStreamAnalyze*> g_StreamAnalyze{nullptr};

namespace {

void FailJob()
{
    XInventory* inventory = g_Inventory;
    if (inventory != nullptr) {
        inventory->statistics.Fail(JOB_READ_ERROR);
    }
}

// Waits for `signal` until `ready` holds or `milliseconds` have passed; true when it holds. The wait
// also ends when the job fails, so neither side sleeps through it. `waits` is up while it waits,
// and set before `ready` is looked at again: with the fence in Signal, either this side sees
// the other's move or the other side sees it waiting and sets the signal.
bool WaitUntil(const WakeSignal& signal, std::atomic<bool>& waits, uint32_t milliseconds,
               const std::function<bool()>& ready)
{
    if (ready())
        return true;
    waits.store(true, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const bool result =
        JobWait().WakeOn(signal).Slice(milliseconds).Limit(milliseconds).Until(ready) == WaitEnd::Ready;
    waits.store(false, std::memory_order_seq_cst);
    return result;
}

// Wakes the other side if it waits.
void Signal(WakeSignal& signal, const std::atomic<bool>& waits)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (waits.load(std::memory_order_seq_cst))
        signal.Set();
}

} // namespace

XStreamAnalyze::XStreamAnalyze(int32_t capacity)
    : buffer_(new uint8_t[static_cast<size_t>(capacity) + 1024]), capacity_(capacity), wrapPos_(capacity)
{
}

XStreamAnalyze::~XStreamAnalyze() = default;

bool XStreamAnalyze::HasRoom(int32_t length) const
{
    const int64_t waiting = static_cast<int64_t>(totalWritten_.load(std::memory_order_relaxed) -
                                                 totalRead_.load(std::memory_order_acquire));
    // Room for twice the record and 10 MiB more, so a wrap never lands on unread bytes.
    return waiting < int64_t(capacity_) - (2 * int64_t(length) + 10486764);
}

uint8_t* XStreamAnalyze::WriteInPlace(int32_t length)
{
    if (length > kMaxRecord || length < 0) {
        // Writing it would run past the ring's slack: the record is refused and the job fails.
        XLOG(LogLevelLifecycle, L"XStreamAnalyze::WriteInPlace", L"Analyze Stream Error %i\n", length);
        FailJob();
        return nullptr;
    }
    if (WaitUntil(released_, producerWaits_, waitMilliseconds, [&] { return HasRoom(length); })) {
        if (writePos_ + length + 4 > capacity_) {
            wrapPos_.store(writePos_, std::memory_order_relaxed);
            ++wraps;
            writePos_ = 0;
        }
        return buffer_.get() + writePos_ + 4;
    }
    XLOG(LogLevelLifecycle, L"XStreamAnalyze::WriteInPlace", L"WriteInPlace Sleep\n");
    ++writeWaits;
    return nullptr;
}

void XStreamAnalyze::Commit(int32_t length)
{
    std::memcpy(buffer_.get() + writePos_, &length, 4);
    writePos_ += length + 4;
    const uint64_t written = totalWritten_.load(std::memory_order_relaxed) + uint64_t(length) + 4;
    totalWritten_.store(written, std::memory_order_release);
    const uint64_t backlog = written - totalRead_.load(std::memory_order_acquire);
    if (backlog > uint64_t(highWater))
        highWater = static_cast<int32_t>(backlog);
    Signal(committed_, consumerWaits_);
}

bool XStreamAnalyze::Waiting()
{
    // A record is whole once the producer's total includes it, so its length field is enough: an
    // empty record (4 bytes) at the end of the stream must be readable too.
    const auto ready = [this] {
        return totalWritten_.load(std::memory_order_acquire) - totalRead_.load(std::memory_order_relaxed) >= 4;
    };
    if (!WaitUntil(committed_, consumerWaits_, waitMilliseconds, ready)) {
        ++readWaits;
        return false;
    }
    if (readPos_ == wrapPos_.load(std::memory_order_relaxed)) {
        wrapPos_.store(-1, std::memory_order_relaxed);
        readPos_ = 0;
    }
    return true;
}

int32_t XStreamAnalyze::LengthAt(int32_t position, const wchar_t* function) const
{
    int32_t length = 0;
    std::memcpy(&length, buffer_.get() + position, 4);
    if (length > kMaxRecord || length < 0) {
        XLOG(LogLevelLifecycle, function, L"Analyze Stream Error %i\n", length);
        FailJob();
    }
    return length;
}

bool XStreamAnalyze::Read(uint8_t*& payload, int32_t& length)
{
    payload = nullptr;
    if (!Waiting())
        return false;
    length = LengthAt(readPos_, L"XStreamAnalyze::Read");
    payload = buffer_.get() + readPos_ + 4;
    return true;
}

bool XStreamAnalyze::ReadCommit()
{
    if (!Waiting())
        return false;
    const int32_t length = LengthAt(readPos_, L"XStreamAnalyze::ReadCommit");
    // A broken length has failed the job already; it must not move the position out of the ring.
    const int32_t step = (length < 0 || length > kMaxRecord) ? 0 : length;
    readPos_ += step + 4;
    totalRead_.store(totalRead_.load(std::memory_order_relaxed) + uint64_t(step) + 4, std::memory_order_release);
    Signal(released_, producerWaits_);
    return true;
}
