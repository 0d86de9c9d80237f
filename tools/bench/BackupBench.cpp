// Times one whole backup job, headless, of a folder-linked drive to a local repository with the
// default options: launched as the Full Backup button launches it, waited for to its end. The
// volume is read live (Wine has no shadow copies). Prints the summary, the job's wall time, each
// phase's wall and processor time (timed around the phase, and from the run statistics where they
// keep it), the sizes and the process's peak working set. A second run in a new process is the
// unchanged backup: the job loads the first one's validated inventory itself.
//
//     BackupBench.exe [--phrase] [--unchanged] [--count] SOURCE-DRIVE REPOSITORY-DRIVE      (e.g. S:\ R:\)
//
// --phrase backs up with a secret phrase (chunks and inventory encrypted). --unchanged says the run
// is the unchanged backup, which scans every file but has nothing new to analyze. Exits with 1 when
// the backup did not complete successfully or did not do the work it times (no file scanned; for
// a first backup, no byte analyzed or stored).
#include "Class/XInventory.h"
#include "Util/Backup/BackupJob.h"
#include "Util/Backup/BackupSummary.h"
#include "Util/Jobs/JobPhases.h"
#include "Class/JobState.h"
#include "tools/bench/BenchClock.h"
#include "tools/bench/JobBench.h"
#include "tools/bench/BenchWork.h"
#include "Util/Scan/ScanWalk.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

// What the run statistics held when the summary was shown (the job replaces its state afterwards).
struct RunFigures {
    double scan = 0, analysis = 0, inventoryUpload = 0, dataUpload = 0;
    uint64_t analyzedBytes = 0, requestedBytes = 0, sentBytes = 0;
    int32_t requestedChunks = 0;
    int32_t scannedFiles = 0;
    int32_t result = 0;
    bool failed = true;
    std::wstring summary;
};

// Wall and processor seconds (all threads of the process) spent in a phase, timed around it.
struct PhaseTime {
    double wall = 0;
    double processor = 0;
};
struct PhaseClock {
    PhaseTime scan, analysis, inventoryUpload, dataUpload, validation, refresh;
};

// --count: each phase is bounded by two named events ("orvel-phase-begin-NAME", "orvel-phase-end-NAME")
// for a trace of Wine's server calls (WINEDEBUG=+server) to count the calls of each phase.
bool g_PhaseMarks = false;

void PhaseMark(const char* edge, const wchar_t* name)
{
    if (g_PhaseMarks)
        CloseHandle(CreateEventW(nullptr, FALSE, FALSE, (L"orvel-phase-" + ToWide(edge) + L"-" + name).c_str()));
}

std::function<void()> Timed(std::function<void()> phase, PhaseTime& time, const wchar_t* name)
{
    return [phase, &time, name] {
        PhaseMark("begin", name);
        const double start = Seconds(), startProcessor = bench::ProcessorSeconds();
        phase();
        time.wall += Seconds() - start;
        time.processor += bench::ProcessorSeconds() - startProcessor;
        PhaseMark("end", name);
    };
}

void PrintPhase(const char* name, const PhaseTime& time, double statistics)
{
    std::printf("phase %s: %.2f s, processor %.2f s", name, time.wall, time.processor);
    if (statistics >= 0)
        std::printf(" (run statistics %.2f s)", statistics);
    std::printf("\n");
}

void Capture(const XInventory& job, RunFigures& figures)
{
    const XRunStats& s = job.statistics;
    figures.scan = bench::SecondsBetween(s.scanStart, s.scanEnd);
    figures.analysis = bench::SecondsBetween(s.analyzeStart, s.analyzeEnd);
    if (!s.inventoryUploadStart.empty() && !s.inventoryUploadEnd.empty())
        figures.inventoryUpload = bench::SecondsBetween(s.inventoryUploadStart[0], s.inventoryUploadEnd[0]);
    if (!s.dataStart.empty() && !s.dataEnd.empty())
        figures.dataUpload = bench::SecondsBetween(s.dataStart[0], s.dataEnd[0]);
    figures.analyzedBytes = s.analyzeDone;
    figures.scannedFiles = g_ScanFilesListed;
    figures.requestedBytes = s.dataBytesTotal.empty() ? 0 : s.dataBytesTotal[0];
    figures.sentBytes = s.dataBytesSent.empty() ? 0 : s.dataBytesSent[0];
    figures.requestedChunks = s.dataObjectsTotal.empty() ? 0 : s.dataObjectsTotal[0];
    figures.result = s.result;
    figures.failed = s.failed != 0 || std::any_of(s.destinationFailed.begin(), s.destinationFailed.end(),
                                                  [](bool failed) { return failed; });
    figures.summary = SummarizeBackup(job, 0, {}).text;
}

// The product's phases, each timed; the shadow copy reads the live volume, as the product does
// where no snapshot can be made, and no hive list is read (Wine lists none).
BackupPhases BenchPhases(const std::wstring& drive, PhaseClock& clock, RunFigures& figures)
{
    BackupPhases phases = DefaultBackupPhases();
    const std::wstring live = drive.substr(0, 2);
    phases.readHiveList = [] {};
    phases.shadowCopy = [drive, live] {
        XInventory* job = g_Inventory;
        job->FindOrAddVolume(drive, live);
        job->sourceDriveNames = {drive};
        job->runVolumes = {drive};
    };
    phases.releaseShadowCopies = [] { GetLocalTime(&g_Inventory.load()->statistics.runEnd); };
    phases.scan = Timed(phases.scan, clock.scan, L"scan");
    phases.analyze = Timed(phases.analyze, clock.analysis, L"analysis");
    phases.uploadInventory = Timed(phases.uploadInventory, clock.inventoryUpload, L"inventory-upload");
    phases.uploadData = Timed(phases.uploadData, clock.dataUpload, L"data-upload");
    phases.validateInventory = Timed(phases.validateInventory, clock.validation, L"validation");
    phases.refreshRepository = Timed(phases.refreshRepository, clock.refresh, L"refresh");
    const std::function<void()> summary = phases.summary;
    phases.summary = [summary, &figures] {
        Capture(*g_Inventory, figures);
        summary();
    };
    return phases;
}

// The first line of the summary that tells the outcome.
std::string Outcome(const std::wstring& summary)
{
    size_t start = summary.find_first_not_of(L"\r\n");
    if (start == std::wstring::npos)
        return "(no summary)";
    return ToNarrow(summary.substr(start, summary.find_first_of(L"\r\n", start) - start));
}

void UsePhrase()
{
    g_Options.privateKeyEncryption = 1;
    g_User.secretPhrase = "a bench phrase";
    g_User.phraseMd5Hex = "00112233445566778899AABBCCDDEEFF";
    for (int i = 0; i < 32; ++i)
        g_User.phraseSha256[i] = static_cast<uint8_t>(7 * i + 1);
}

} // namespace

int main(int argc, char** argv)
{
    bool phrase = false;
    bool unchanged = false;
    std::string source, repository;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--phrase") == 0)
            phrase = true;
        else if (std::strcmp(argv[i], "--unchanged") == 0)
            unchanged = true;
        else if (std::strcmp(argv[i], "--count") == 0)
            g_PhaseMarks = true;
        else if (source.empty())
            source = argv[i];
        else
            repository = argv[i];
    }
    if (source.size() != 3 || repository.size() != 3) {
        std::fprintf(stderr, "usage: BackupBench.exe [--phrase] [--unchanged] [--count] SOURCE-DRIVE REPOSITORY-DRIVE (e.g. S:\\ R:\\)\n");
        return 2;
    }
    const std::wstring drive = ToWide(source);
    g_Options.backupDrives = {drive};
    if (!bench::LogInLocally(repository)) {
        std::fprintf(stderr, "the local repository %s could not be opened\n", repository.c_str());
        return 1;
    }
    if (phrase)
        UsePhrase();

    PhaseClock clock;
    RunFigures figures;
    SetBackupPhases(BenchPhases(drive, clock, figures));
    ReplaceInventory(std::make_shared<XInventory>());
    const double start = Seconds();
    LaunchBackupThread();
    bench::WaitForJobEnd();
    const double wall = Seconds() - start;

    std::printf("outcome: %s\n", Outcome(figures.summary).c_str());
    std::printf("summary:\n%s\n", ToNarrow(figures.summary).c_str());
    std::printf("wall: %.2f s\n", wall);
    std::printf("scanned %d files\n", figures.scannedFiles);
    std::printf("analyzed %.1f MB; requested %d chunks, %.1f MB; stored %.1f MB\n", figures.analyzedBytes / 1e6,
                figures.requestedChunks, figures.requestedBytes / 1e6, figures.sentBytes / 1e6);
    PrintPhase("scan", clock.scan, figures.scan);
    PrintPhase("analysis", clock.analysis, figures.analysis);
    PrintPhase("inventory upload", clock.inventoryUpload, figures.inventoryUpload);
    PrintPhase("data upload", clock.dataUpload, figures.dataUpload);
    PrintPhase("validation", clock.validation, -1);
    PrintPhase("repository refresh", clock.refresh, -1);
    const double phases = clock.scan.wall + clock.analysis.wall + clock.inventoryUpload.wall + clock.dataUpload.wall +
                          clock.validation.wall + clock.refresh.wall;
    std::printf("outside the phases (login, previous inventory, job log, summary): %.2f s\n", wall - phases);
    std::printf("peak working set: %.1f MiB\n", bench::PeakWorkingSetMiB());
    bench::RequireWork(static_cast<uint64_t>(figures.scannedFiles), "the files the scan listed");
    if (!unchanged) {
        bench::RequireWork(figures.analyzedBytes, "the bytes the analysis read");
        bench::RequireWork(figures.sentBytes, "the bytes stored in the repository");
    }
    if (figures.failed) {
        std::fprintf(stderr, "the backup did not complete (result %d):\n%s\n", figures.result,
                     ToNarrow(figures.summary).c_str());
        return 1;
    }
    return 0;
}
