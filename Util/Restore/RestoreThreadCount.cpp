/*
 * Turns an amount of free memory into a number of download threads, and spreads the files of two
 * lists over a number of shares. Neither function keeps state, so the count reaches the dealing
 * only as its argument.
 */
#include "Util/Restore/RestoreThreadCount.h"

#include "Class/XLog.h"

namespace {

constexpr const wchar_t* kFunction = L"RestoreFilesT";
constexpr uint64_t kBytesPerThread = 100000000;
constexpr uint64_t kMegabyte = 1048576;
// From this many units of free memory on, the most threads.
constexpr uint64_t kUnitsForMost = 11;
// Threads fewer than units below that.
constexpr uint64_t kUnitsKept = 2;

} // namespace

int DownloadThreadCount(uint64_t freeBytes)
{
    XLOG(LogLevelError, kFunction, L"Memory Available %iMB\n", static_cast<int>(freeBytes / kMegabyte));
    // The division rounds down: 799,999,999 bytes give 7 units and so 5 threads; 10 units give 8
    // threads, and 11 go straight to kMaxDownloadThreads.
    const uint64_t units = freeBytes / kBytesPerThread;
    XLOG(LogLevelError, kFunction, L"MaxThreads with available Memory %i\n", static_cast<int>(units));
    int threads = 1;
    if (units >= kUnitsForMost)
        threads = kMaxDownloadThreads;
    else if (units > kUnitsKept)
        threads = static_cast<int>(units - kUnitsKept);
    XLOG(LogLevelError, kFunction, L"MaxThreads Set to %i\n", threads);
    return threads;
}

std::vector<std::vector<XFile*>> DealFiles(const std::vector<XFile*>& missing, const std::vector<XFile*>& changed,
                                           int threads)
{
    // Without at least one share the modulo below would divide by zero.
    const size_t count = threads < 1 ? 1 : static_cast<size_t>(threads);
    std::vector<std::vector<XFile*>> shares(count);
    for (std::vector<XFile*>& share : shares)
        share.reserve(missing.size() / count + changed.size() / count + 1);
    // With 3 threads, 4 missing and 2 changed files, the changed ones get k 4 and 5 and go to
    // shares 1 and 2, so each share ends with two.
    size_t k = 0;
    for (const std::vector<XFile*>* list : {&missing, &changed})
        for (XFile* file : *list)
            shares[k++ % count].push_back(file);
    return shares;
}
