/*
 * Gathers the items a restore could not put in place, and the reason it stopped, under one mutex
 * shared by the download threads.
 */
#include "Class/RestoreJobFailures.h"

#include "Class/XLog.h"

void NotRestoredList::Add(const wchar_t* function, const std::wstring& path, const std::wstring& reason)
{
    // Logged before the lock is taken, so other threads don't wait for the log.
    XLOG(LogLevelError, function, L"Not restored: %s (%s)\n", path.c_str(), reason.c_str());
    std::lock_guard<std::mutex> hold(lock_);
    items_.push_back({path, reason});
}

size_t NotRestoredList::Count() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return items_.size();
}

std::vector<NotRestoredItem> NotRestoredList::Items() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return items_;
}

void NotRestoredList::Clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    items_.clear();
    stopReason_.clear();
}

void NotRestoredList::Stopped(const std::wstring& reason)
{
    std::lock_guard<std::mutex> hold(lock_);
    // An empty reason leaves the place open for the next one.
    if (stopReason_.empty())
        stopReason_ = reason;
}

std::wstring NotRestoredList::StopReason() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return stopReason_;
}
