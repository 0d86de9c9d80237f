// Times the change scanner over a folder tree taken as a volume: a first backup scan against an
// empty inventory (every entry new) and an unchanged rescan against the inventory that scan built
// (every entry found again). Prints the files per second of both.
//
//   ScanBench.exe [--repeat N] <folder>
//
// With --repeat N each scan is run N times (a fresh inventory for every first scan) and the best
// time is reported. Exits with 1 when a scan fails or the rescan finds a change.

#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Util/Scan/ScanCompare.h"
#include "Util/Scan/ScanWalk.h"
#include "Base/TextConvert.h"

#include <windows.h>

#include "tools/bench/BenchClock.h"
#include "tools/bench/BenchWork.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

namespace {

void ClearRunLists(XInventory& inventory)
{
    for (auto* list : {&inventory.newFiles, &inventory.changedFiles, &inventory.deletedFiles,
                       &inventory.filesToRereadSecurity})
        list->clear();
    for (auto* list : {&inventory.newDirs, &inventory.changedDirs, &inventory.deletedDirs,
                       &inventory.dirsToRereadSecurity})
        list->clear();
}

// The platform's listing alone, the floor under any scan: every directory listed as the walker
// lists it, nothing kept. Returns the files seen.
size_t ListTree(const std::wstring& path)
{
    size_t files = 0;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            ++files;
        else if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0 &&
                 (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            files += ListTree(path + L"\\" + entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return files;
}

struct Run {
    double firstSeconds = 0;
    double rescanSeconds = 0;
    size_t files = 0;
    size_t dirs = 0;
    bool ok = false;
};

Run ScanTwice(const std::wstring& folder)
{
    Run run;
    auto inventory = std::make_unique<XInventory>();
    g_Inventory = inventory.get();
    inventory->backupRunning = 1;
    if (inventory->FindOrAddVolume(L"X:\\", folder) == nullptr)
        return run;
    // As a backup names them: the scanner walks the run's volumes only.
    inventory->sourceDriveNames.push_back(L"X:\\");
    inventory->runVolumes.push_back(L"X:\\");

    double start = Seconds();
    DoScan();
    run.firstSeconds = Seconds() - start;
    run.files = inventory->newFiles.size();
    run.dirs = inventory->newDirs.size();
    if (inventory->statistics.failed) {
        std::fprintf(stderr, "the first scan failed (result %d)\n", static_cast<int>(inventory->statistics.result));
        g_Inventory = nullptr;
        return run;
    }

    ClearRunLists(*inventory);
    start = Seconds();
    DoScan();
    run.rescanSeconds = Seconds() - start;
    run.ok = !inventory->statistics.failed && inventory->newFiles.empty() && inventory->changedFiles.empty() &&
             inventory->deletedFiles.empty() && inventory->newDirs.empty() && inventory->deletedDirs.empty();
    if (!run.ok)
        std::fprintf(stderr, "the rescan found changes: %zu new, %zu changed, %zu deleted files\n",
                     inventory->newFiles.size(), inventory->changedFiles.size(), inventory->deletedFiles.size());
    g_Inventory = nullptr;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 1;
    std::wstring folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            folder = ToWide(argv[i]);
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: ScanBench.exe [--repeat N] <folder>\n");
        return 2;
    }
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    g_Options.trustTimeStamps = 1;
    g_Options.debugLogging = 0;

    Run best;
    double listSeconds = 0;
    bench::RequireWork(ListTree(folder), "the files listed below the folder");
    for (int i = 0; i < repeat; ++i) {
        const double start = Seconds();
        ListTree(folder);
        const double seconds = Seconds() - start;
        if (i == 0 || seconds < listSeconds)
            listSeconds = seconds;
    }
    for (int i = 0; i < repeat; ++i) {
        const Run run = ScanTwice(folder);
        if (!run.ok)
            return 1;
        bench::RequireWork(run.files, "the files the first scan found");
        if (i > 0 && run.files != best.files) {
            std::fprintf(stderr, "the tree changed between runs\n");
            return 1;
        }
        if (i == 0 || run.firstSeconds < best.firstSeconds)
            best.firstSeconds = run.firstSeconds;
        if (i == 0 || run.rescanSeconds < best.rescanSeconds)
            best.rescanSeconds = run.rescanSeconds;
        best.files = run.files;
        best.dirs = run.dirs;
    }
    const double files = static_cast<double>(best.files);
    std::printf("tree: %zu files in %zu directories (best of %d)\n", best.files, best.dirs, repeat);
    std::printf("first scan:       %7.2f s  %9.0f files/s\n", best.firstSeconds, files / best.firstSeconds);
    std::printf("unchanged rescan: %7.2f s  %9.0f files/s\n", best.rescanSeconds, files / best.rescanSeconds);
    std::printf("listing alone:    %7.2f s  %9.0f files/s (FindFirstFileW/FindNextFileW, for reference)\n",
                listSeconds, files / listSeconds);
    return 0;
}
