// Times one folder restore job, headless, from a local repository: the newest validated backup is
// loaded as the restore explorer loads it, and a folder of it is restored into an empty folder
// through the explorer's launcher (ten download threads where the machine's free memory allows),
// waited for to its end. Prints the job's wall time, each step's time, the download threads the
// job chose (from its log), the files restored and the process's peak working set.
//
//     RestoreBench.exe REPOSITORY-DRIVE VOLUME FOLDER DESTINATION      (e.g. R:\ S:\ tree U:\ours\)
//
// FOLDER is a folder just below the root of the backed-up volume VOLUME; DESTINATION a folder on a
// drive letter. Exits with 1 when the restore did not complete or left a file not restored.
#include "Class/XInventory.h"
#include "Class/XString.h"
#include "Class/XTreeLookup.h"
#include "Class/JobState.h"
#include "Util/Restore/RestoreLaunch.h"
#include "Util/Restore/RestorePhases.h"
#include "tools/bench/BenchClock.h"
#include "tools/bench/JobBench.h"
#include "tools/bench/BenchWork.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct RunFigures {
    size_t missingFiles = 0;
    size_t changedFiles = 0;
    size_t notRestored = 0;
    int32_t result = 0;
    bool failed = true;
};

// Seconds of each step, timed around the step, in the job's order.
struct StepClock {
    std::vector<std::pair<const char*, double>> steps;
    double& Slot(const char* name)
    {
        steps.emplace_back(name, 0.0);
        return steps.back().second;
    }
};

std::function<void()> Timed(std::function<void()> step, double& seconds)
{
    return [step, &seconds] {
        const double start = Seconds();
        step();
        seconds += Seconds() - start;
    };
}

// The product's steps, each timed; the summary also notes the outcome (the run's end empties the
// lists of files). Wine makes no shadow copies: the destination's volume is scanned live, as where
// no snapshot can be made, and the backed-up volume is read from nowhere, so every byte restored
// comes from the repository, as with restic.
RestorePhases BenchPhases(const std::wstring& destination, StepClock& clock, RunFigures& figures)
{
    RestorePhases p = DefaultRestorePhases();
    clock.steps.reserve(12);
    const std::wstring volume = destination.substr(0, 3);
    p.shadowCopy = [volume] {
        XInventory& job = *g_Inventory;
        for (XDrive* drive = job.firstVolume; drive != nullptr; drive = drive->next) {
            drive->shadowPath = PackXString((volume + L"nowhere").c_str(), *job.pool);
            drive->restoreScanPath = PackXString(volume.c_str(), *job.pool);
            drive->restoreName = PackXString(volume.c_str(), *job.pool);
        }
    };
    p.releaseShadowCopies = [] {};
    p.scan = Timed(p.scan, clock.Slot("scan of the destination"));
    p.analyze = Timed(p.analyze, clock.Slot("analysis"));
    p.restoreDirs = Timed(p.restoreDirs, clock.Slot("directories"));
    p.restoreFiles = Timed(p.restoreFiles, clock.Slot("files, one connection"));
    p.restoreFilesThreaded = Timed(p.restoreFilesThreaded, clock.Slot("files, download threads"));
    p.restoreLinks = Timed(p.restoreLinks, clock.Slot("links"));
    p.restoreAcls = Timed(p.restoreAcls, clock.Slot("descriptors and times"));
    p.deleteNewFiles = Timed(p.deleteNewFiles, clock.Slot("new files"));
    const std::function<void()> summary = p.summary;
    p.summary = [summary, &figures] {
        const XInventory& job = *g_Inventory;
        figures.missingFiles = job.deletedFiles.size();
        figures.changedFiles = job.filesToRestore.size();
        figures.notRestored = job.notRestored.Count();
        figures.result = job.statistics.result;
        figures.failed = job.statistics.failed != 0;
        summary();
    };
    return p;
}

// The thread count the file step logged ("MaxThreads Set to N") in the newest restore log of the
// history folder; -1 when none was logged (the one-connection step ran).
int LoggedThreadCount()
{
    const std::wstring folder = g_Environment.historyFolders.empty() ? L"" : g_Environment.historyFolders[0];
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*-Restore.log").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return -1;
    std::wstring newest;
    FILETIME newestTime = {};
    do {
        if (newest.empty() || CompareFileTime(&found.ftLastWriteTime, &newestTime) > 0) {
            newest = found.cFileName;
            newestTime = found.ftLastWriteTime;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::ifstream log(ToNarrow(folder + newest), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The log may be written in UTF-16: look for the digits after the text with any NULs removed.
    std::string plain;
    plain.reserve(text.size());
    for (char c : text)
        if (c != '\0')
            plain.push_back(c);
    const std::string mark = "MaxThreads Set to ";
    const size_t at = plain.rfind(mark);
    return at == std::string::npos ? -1 : std::atoi(plain.c_str() + at + mark.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: RestoreBench.exe REPOSITORY-DRIVE VOLUME FOLDER DESTINATION\n");
        return 2;
    }
    const std::string repository = argv[1];
    const std::wstring volume = ToWide(argv[2]), folder = ToWide(argv[3]), destination = ToWide(argv[4]);
    if (!bench::LogInLocally(repository)) {
        std::fprintf(stderr, "the local repository %s could not be opened\n", repository.c_str());
        return 1;
    }
    ReplaceInventory(std::make_shared<XInventory>());
    if (!LoadNewestInventory()) {
        // A key made anew starts a new history folder: the repository's kept backups are still
        // there, for the Restore Explorer to offer.
        if (g_User.inventoriesMissing != 0)
            std::fprintf(stderr,
                         "the repository's key was missing or could not be read and was made anew: this computer's "
                         "earlier history of it stays in its old folder, and %s holds none of its backups yet (the "
                         "Restore Explorer offers them for download)\n",
                         ToNarrow(g_Environment.historyFolders[0]).c_str());
        else
            std::fprintf(stderr, "no validated backup in %s\n", ToNarrow(g_Environment.historyFolders[0]).c_str());
        return 1;
    }
    const std::shared_ptr<XInventory> job = HoldInventory();
    XDrive* drive = FindXDrive(job->firstVolume, volume.c_str());
    XDir* node = drive != nullptr && drive->root != nullptr ? FindXDir(drive->root->firstDir, folder.c_str()) : nullptr;
    if (node == nullptr) {
        std::fprintf(stderr, "the backup holds no folder %s on %s\n", argv[3], argv[2]);
        return 1;
    }

    StepClock clock;
    RunFigures figures;
    SetRestorePhases(BenchPhases(destination, clock, figures));
    const double start = Seconds();
    if (!LaunchRestoreDir(node, destination)) {
        std::fprintf(stderr, "the restore could not be launched\n");
        return 1;
    }
    bench::WaitForJobEnd();
    const double wall = Seconds() - start;

    std::printf("outcome: %s (result %d), %zu files not restored\n", figures.failed ? "failed" : "completed",
                static_cast<int>(figures.result), figures.notRestored);
    std::printf("wall: %.2f s\n", wall);
    std::printf("files to restore: %zu missing, %zu changed\n", figures.missingFiles, figures.changedFiles);
    std::printf("download threads: %d\n", LoggedThreadCount());
    double steps = 0;
    for (const auto& [name, seconds] : clock.steps) {
        std::printf("step %s: %.2f s\n", name, seconds);
        steps += seconds;
    }
    std::printf("outside the steps (login, job log, summary): %.2f s\n", wall - steps);
    std::printf("peak working set: %.1f MiB\n", bench::PeakWorkingSetMiB());
    bench::RequireWork(figures.missingFiles + figures.changedFiles, "the files the restore had to write");
    return figures.failed || figures.notRestored != 0 ? 1 : 0;
}
