#pragma once
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// What a restore could not put in place: a file whose download failed or that could not be moved
// into place, a node without a target path, a junction not re-created. A restore that leaves any
// item here did not complete, whatever else went well. Up to ten download threads append at once.
struct NotRestoredItem {
    std::wstring path;
    std::wstring reason;
};

class NotRestoredList {
public:
    // Records one item and logs it at level 0 under `function`.
    void Add(const wchar_t* function, const std::wstring& path, const std::wstring& reason);
    size_t Count() const;
    std::vector<NotRestoredItem> Items() const;
    // Empties the list and forgets the stop's reason.
    void Clear();

    // Why the restore stopped before it wrote everything: the reason each item it never got to
    // is listed with. The first reason given stays; empty while nothing stopped it.
    void Stopped(const std::wstring& reason);
    std::wstring StopReason() const;

private:
    mutable std::mutex lock_;
    std::vector<NotRestoredItem> items_;
    std::wstring stopReason_;
};
