/*
 * Records pauses as a list of spans behind one mutex. Only the last span can be open, so
 * NotePauseChange looks at that one alone to decide whether to add, close or do nothing.
 */
#include "Base/PausedTime.h"

#include <mutex>

namespace {

struct PauseRecord {
    std::mutex lock;
    std::vector<PausedSpan> spans;
};

PauseRecord& Record()
{
    static PauseRecord record;
    return record;
}

bool Open(const PausedSpan& span)
{
    return span.to.wYear == 0;
}

} // namespace

void NotePauseChange(bool paused)
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    PauseRecord& record = Record();
    std::lock_guard<std::mutex> hold(record.lock);
    const bool open = !record.spans.empty() && Open(record.spans.back());
    if (paused && !open)
        record.spans.push_back(PausedSpan{now, SYSTEMTIME{}});
    else if (!paused && open)
        record.spans.back().to = now;
}

void ForgetPausedSpans()
{
    PauseRecord& record = Record();
    std::lock_guard<std::mutex> hold(record.lock);
    record.spans.clear();
}

std::vector<PausedSpan> PausedSpans()
{
    PauseRecord& record = Record();
    std::lock_guard<std::mutex> hold(record.lock);
    // The copy is made before the lock is released, so callers can walk it freely.
    return record.spans;
}
