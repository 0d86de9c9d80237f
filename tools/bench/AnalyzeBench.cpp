// Runs the analyze phase of a backup over every file below a folder, as new files, and prints how
// fast it went: the bytes read (security descriptor and data) and hashed into chunks per second.
// Usage: AnalyzeBench <folder> [--repeat N]; prints the best of N runs.

#include "Class/XInventory.h"
#include "Class/XString.h"
#include "Util/Analyze/Analyze.h"
#include "Base/TextConvert.h"

#include <windows.h>

#include "tools/bench/BenchClock.h"
#include "tools/bench/BenchWork.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

namespace {

// Joins the two halves into one 64-bit count of 100-nanosecond units, the form the inventory's
// time fields take here.
uint64_t FileTimeValue(const FILETIME& time)
{
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Adds the folder's files and subfolders below `dir`, as a first backup's scan would list them.
void AddTree(XInventory& inventory, XDir* dir, const std::wstring& path, uint64_t& bytes, int& files)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    // A folder that can't be listed adds nothing, and the walk goes on with its siblings.
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0)
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            XDir* child = inventory.NewDir(dir, found.cFileName);
            AppendDir(dir, child);
            // A folder is listed before the walk goes into it, so parents come before their
            // children in newDirs.
            inventory.newDirs.push_back(child);
            AddTree(inventory, child, path + L"\\" + found.cFileName, bytes, files);
            continue;
        }
        XFile* file = inventory.NewFile(dir, found.cFileName);
        AppendFile(dir, file);
        file->sizeHigh = found.nFileSizeHigh;
        file->sizeLow = found.nFileSizeLow;
        file->creationTime = FileTimeValue(found.ftCreationTime);
        file->lastWriteTime = FileTimeValue(found.ftLastWriteTime);
        file->attributes = found.dwFileAttributes;
        file->state = 1;
        inventory.newFiles.push_back(file);
        const uint64_t size = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        // The analysis total takes 20 more per file than the printed byte count: a file of 100
        // bytes adds 120 here and 100 to `bytes`.
        inventory.statistics.analyzeTotal += size + 20;
        bytes += size;
        ++files;
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: AnalyzeBench <folder> [--repeat N]\n");
        return 2;
    }
    const std::wstring folder = ToWide(argv[1]);
    int repeat = 1;
    // The option counts only right after the folder. Text that isn't a number reads as 0 and is
    // raised to one run.
    if (argc >= 4 && std::strcmp(argv[2], "--repeat") == 0)
        repeat = std::max(1, std::atoi(argv[3]));
    double best = 0;
    uint64_t bytes = 0;
    int files = 0;
    for (int run = 0; run < repeat; ++run) {
        // Each run gets a new inventory, so every file is new again and no run finds the chunks of
        // an earlier one in it.
        auto inventory = std::make_unique<XInventory>();
        inventory->backupRunning = 1;
        XDrive* drive = inventory->FindOrAddVolume(L"B:\\", folder);
        inventory->firstVolume = inventory->lastVolume = drive;
        bytes = 0;
        files = 0;
        AddTree(*inventory, drive->root, folder, bytes, files);
        bench::RequireWork(static_cast<uint64_t>(files), "the files below the folder");
        // DoAnalyze takes no arguments and finds its work through this global. It is set only
        // after the tree is filled, and cleared before the inventory it points to is destroyed at
        // the end of the run.
        g_Inventory = inventory.get();
        // The clock starts after the listing, so walking the folder isn't part of the measured
        // time.
        const double start = Seconds();
        DoAnalyze();
        const double seconds = Seconds() - start;
        g_Inventory = nullptr;
        // One failed run ends the program with 1, and no best rate is printed.
        if (inventory->statistics.failed) {
            std::fprintf(stderr, "the analyze phase failed with result %d\n", inventory->statistics.result.load());
            return 1;
        }
        size_t chunks = 0;
        // Counts the links that hold an item, file by file, so an item linked from two files
        // counts twice.
        for (const XFile* file : inventory->newFiles)
            for (const XLink* link = file->chunks.first; link != nullptr; link = link->next)
                chunks += link->item != nullptr;
        bench::RequireWork(inventory->statistics.analyzeDone, "the bytes the analysis read");
        bench::RequireWork(chunks, "the chunks the analysis made");
        // The rate uses the listed file sizes in decimal megabytes: 500,000,000 bytes in 2 seconds
        // give 250.0 MB/s.
        const double rate = static_cast<double>(bytes) / 1e6 / seconds;
        std::printf("run %d: %d files, %llu bytes, %zu chunks in %.3f s: %.1f MB/s\n", run + 1, files,
                    static_cast<unsigned long long>(bytes), chunks, seconds, rate);
        if (rate > best)
            best = rate;
    }
    std::printf("analyze: %.1f MB/s\n", best);
    return 0;
}
