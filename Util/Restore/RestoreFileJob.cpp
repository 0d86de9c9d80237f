#include "Util/Restore/RestoreFileJob.h"

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "SSL/OpenSSL.h"
#include "Util/Jobs/JobRun.h"
#include "Class/JobState.h"
#include "Base/PagePort.h"
#include "Base/Privileges.h"
#include "Base/Progress.h"
#include "Util/Restore/RestoreJobSteps.h"
#include "Base/PathCase.h"
#include "Util/Restore/RestoreFileRules.h"
#include "Class/RestoreNodePaths.h"
#include "Util/Restore/RestoreTargetPaths.h"
#include "Util/Restore/RestoreTemporaries.h"
#include "Util/Restore/RestoreUnwritten.h"
#include "Util/Restore/RestorePhases.h"
#include "Base/SEException.h"
#include "Base/ThreadGuard.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <unordered_set>

namespace {

// Seven days in units of 100 ns: files written since then count as recent.
constexpr uint64_t kSevenDays = 6048000000000ULL;

struct FileRun {
    RestorePhases phases;
    std::unique_ptr<RestoreFilesArgs> args;
    std::shared_ptr<XInventory> job;
    bool logOpen = false;

    bool Failed() const { return job->statistics.failed != 0; }
    void Fail(int32_t code) const { job->statistics.Fail(code); }
    const std::vector<XFile*>& Files() const
    {
        static const std::vector<XFile*> none;
        return args->files ? *args->files : none;
    }
};

uint64_t SizeOf(const XFile& file)
{
    return (static_cast<uint64_t>(file.sizeHigh) << 32) | file.sizeLow;
}

void MarkRunStart(XRunStats& statistics)
{
    GetLocalTime(&statistics.runStart);
    FILETIME now = {};
    SystemTimeToFileTime(&statistics.runStart, &now);
    statistics.runStartTime = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    statistics.recentLimit = statistics.runStartTime - kSevenDays;
}

// Each file's volume reads its files under its own name, so the download finds bytes it may reuse
// where the backup read them. The volume comes from the node's own chain: a volume backed up under
// its GUID path has no drive letter to find it by.
void ReadVolumesUnderOwnNames(const FileRun& run)
{
    for (XFile* file : run.Files()) {
        XDrive* drive = file != nullptr ? DriveOf(file->parent) : nullptr;
        if (drive != nullptr)
            drive->shadowPath = drive->name;
    }
}

void OpenStatisticsEntry(const FileRun& run)
{
    XRunStats& statistics = run.job->statistics;
    g_Environment.currentDestination = 0;
    if (statistics.dataObjectsTotal.empty())
        statistics.MakeDestinationEntries(1);
    uint64_t total = 0;
    for (const XFile* file : run.Files())
        if (file != nullptr)
            total += SizeOf(*file);
    statistics.dataObjectsTotal[0] = static_cast<int32_t>(run.Files().size());
    statistics.dataObjectsDone[0] = 0;
    statistics.dataBytesTotal[0] = total;
    statistics.dataBytesDone[0] = 0;
    statistics.dataBytesSent[0] = 0;
    GetLocalTime(&statistics.dataStart[0]);
    PostBarMessage(ProgressBar::Stage3, BarCommand::SetMax, run.Files().size());
    PostBarMessage(ProgressBar::Stage3, BarCommand::SetBase, 0);
}

std::wstring NameOf(const XFile* file)
{
    return file != nullptr && file->name != nullptr ? XWString(file->name) : std::wstring();
}

// Why a selected file can't be restored into the folder, or empty. A name that folds to one taken
// by an earlier selected file would land on that file (`taken` holds them, folded).
std::wstring WhyNotRestorable(const XFile* file, std::unordered_set<std::wstring>& taken)
{
    if (file == nullptr || file->name == nullptr || !IsRestorableName(file->name, false))
        return L"its name can't be a file's name here";
    if (!taken.insert(FoldPathCase(XWString(file->name))).second)
        return kFoldedNameReason;
    return std::wstring();
}

// One file; false when the loop must stop (no connection could be made at all). The placed file
// carries its times, attributes and descriptor already; one whose replacement waits for the next
// start leaves the old file as it is.
bool RestoreOneFile(const FileRun& run, OpenSSL& connection, XFile* file, std::unordered_set<std::wstring>& taken)
{
    const std::wstring& folder = run.args->destination;
    const std::wstring name = NameOf(file);
    const std::wstring path = folder + name;
    const std::wstring refused = WhyNotRestorable(file, taken);
    if (!refused.empty()) {
        run.job->notRestored.Add(L"StartRestoreFiles", path, refused);
        return true;
    }
    OutputDebugStringW((name + L"\n").c_str());
    PostStatusText(name.c_str());
    // A repository that can't be reached fails the job: every later file would spend the
    // connection's retries again.
    return DownloadOrList(*run.job, connection, file, folder, path, L"StartRestoreFiles") != FileOutcome::NoConnection;
}

// Steps 7 to 12: the downloads.
void Download(const FileRun& run)
{
    MarkRunStart(run.job->statistics);
    PostProgressText(L"Restoring Data...", 3);
    OpenSSL connection(false, 0, true, false, false);
    // CANCEL to making the local repository or the user in it is no login: every file's download
    // would only ask again and retry.
    if (connection.LoginDeclined()) {
        run.Fail(JOB_NOT_AUTHENTICATED);
        return;
    }
    ReadVolumesUnderOwnNames(run);
    OpenStatisticsEntry(run);
    RemoveSpentTemporariesIn(run.args->destination, L"StartRestoreFiles");
    std::unordered_set<std::wstring> taken;
    const std::vector<XFile*>& files = run.Files();
    size_t next = 0;
    while (next < files.size()) {
        WaitWhilePaused();
        if (run.Failed())
            break;
        if (!RestoreOneFile(run, connection, files[next++], taken))
            break;
    }
    // A stop leaves the rest unwritten: each is listed, so that the count is what is missing.
    for (; next < files.size(); ++next)
        ListUnwritten(*run.job, run.args->destination + NameOf(files[next]), L"StartRestoreFiles");
    GetLocalTime(&run.job->statistics.dataEnd[0]);
    FinishRestoredHive(*run.job, L"StartRestoreFiles");
}

// Steps 1 to 12.
void RunRoad(FileRun& run)
{
    Grant();
    enableprivs();
    ShowPanel(Page::Progress, kNavRestoreExplorer, kNavRestoreExplorer, true);
    for (const int32_t id : kRestoreLockedNavigation)
        run.phases.setNavigationDisabled(id, true);
    run.logOpen = StartRestoreRun(2);
    ClearRestoreOutcome(*run.job);
    run.job->notRestored.Clear();
    run.job->statistics.restoreStarted = 1;
    if (run.Files().empty()) {
        XLOG(LogLevelError, L"StartRestoreFiles", L"No file to restore.\n");
        run.Fail(JOB_STREAM_ERROR);
        return;
    }
    if (!WaitForLogin()) {
        run.Fail(JOB_NOT_AUTHENTICATED);
        return;
    }
    Download(run);
}

// Steps 13 to 15, whatever happened before.
void CloseRun(FileRun& run)
{
    const auto step = [&run](const std::function<void()>& body) {
        RunThreadGuarded(L"StartRestoreFiles", body, [&run] { run.Fail(JOB_STREAM_ERROR); });
    };
    run.args.reset();
    step([&run] {
        if (!run.Failed() && run.job->notRestored.Count() == 0)
            PostStatusText(L"File Restore Completed Successfully!");
    });
    CloseRestoreRun(run.phases, *run.job, run.logOpen, L"StartRestoreFiles", step);
}

} // namespace

unsigned StartRestoreFiles(RestoreFilesArgs* args)
{
    InstallSeTranslator();
    FileRun run;
    run.args.reset(args);
    run.phases = CurrentRestorePhases();
    run.job = HoldInventory();
    if (run.job == nullptr) {
        XLOG(LogLevelError, L"StartRestoreFiles", L"No job state: nothing restored.\n");
        return 1;
    }
    RunThreadGuarded(L"StartRestoreFiles", [&run] { RunRoad(run); }, [&run] { run.Fail(JOB_STREAM_ERROR); });
    CloseRun(run);
    return 1;
}
