#pragma once
#include <cstdint>
#include <vector>

struct XFile;

// How the parallel download sizes and fills its threads.

// The most download threads, each with a connection of its own.
constexpr int kMaxDownloadThreads = 10;

// The thread count for `freeBytes` of free physical memory: one per 100,000,000 bytes, two fewer,
// 10 from 1,100,000,000 on (9 is never chosen), and at least 1: below 300,000,000 bytes the rule
// alone gives none, and every file dealt out needs a thread. Logs the figures at level 0.
int DownloadThreadCount(uint64_t freeBytes);

// Deals the missing files, then the changed files, in list order over `threads` shares (at least
// 1), counting on across both lists: the k-th file goes to share k mod threads. Files are dealt by
// count, not size.
std::vector<std::vector<XFile*>> DealFiles(const std::vector<XFile*>& missing, const std::vector<XFile*>& changed,
                                           int threads);
