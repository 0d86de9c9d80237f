#include "Util/Restore/RestoreJob.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XTreeLookup.h"
#include "SSL/OpenSSL.h"
#include "Util/Jobs/JobRun.h"
#include "Class/JobState.h"
#include "Base/PagePort.h"
#include "Base/Privileges.h"
#include "Util/Restore/RestoreJobSteps.h"
#include "Util/Restore/RestorePhases.h"
#include "Util/Restore/RestoreUnwritten.h"
#include "Base/SEException.h"
#include "Base/ThreadGuard.h"

#include <windows.h>

#include <functional>
#include <memory>

namespace {

// What one folder or volume restore works on.
struct DirRun {
    RestorePhases phases;
    std::unique_ptr<RestoreDirArgs> args;
    std::shared_ptr<XInventory> job;
    bool computer = false;
    bool logOpen = false;

    bool Failed() const { return job->statistics.failed != 0; }
    void Fail(int32_t code) const { job->statistics.Fail(code); }
};

std::wstring NameOf(const XString* name)
{
    return name == nullptr ? std::wstring() : XWString(name);
}

// The directory just below the volume record that holds `dir` (the volume's root directory).
const XDir* VolumeRootOf(const XDir* dir)
{
    while (dir != nullptr && dir->isRoot == 0)
        dir = static_cast<const XDir*>(dir->parent);
    return dir;
}

void SetUpDrive(const DirRun& run)
{
    XInventory& job = *run.job;
    XLOG(LogLevelError, L"StartRestoreDir", L"RESTORE Drive\n");
    const auto* drive = static_cast<const XDrive*>(run.args->roots[0]);
    job.restoreRoot = run.args->roots[0];
    job.restoreDestination = WithoutTrailingBackslash(run.args->destinations[0]);
    job.sourceDriveNames.push_back(NameOf(drive->name));
    job.destinationDriveNames.push_back(run.args->destinations[0]);
    XLOG(LogLevelError, L"StartRestoreDir", L"END RESTORE Computer Setup\n");
}

void SetUpComputer(const DirRun& run)
{
    XInventory& job = *run.job;
    XLOG(LogLevelError, L"StartRestoreDir", L"RESTORE Computer\n");
    for (size_t i = 0; i < run.args->roots.size(); ++i) {
        job.restoreRoot = run.args->roots[i];
        job.restoreDestination = run.args->destinations[i];
        job.sourceDriveNames.push_back(NameOf(static_cast<const XDrive*>(run.args->roots[i])->name));
        job.destinationDriveNames.push_back(run.args->destinations[i]);
    }
}

// A destination folder that can't be made fails the job before anything is read or written; the
// summary names the folder and the system's reason (a read-only or refused folder is no media
// problem).
void SetUpFolder(const DirRun& run)
{
    XInventory& job = *run.job;
    XLOG(LogLevelError, L"StartRestoreDir", L"RESTORE Dir2\n");
    const auto* folder = static_cast<const XDir*>(run.args->roots[0]);
    const std::wstring& destination = run.args->destinations[0];
    job.restoreRoot = run.args->roots[0];
    job.restoreDestination = WithoutTrailingBackslash(destination);
    job.destinationDriveNames.push_back(destination);
    const XDir* top = VolumeRootOf(folder);
    job.sourceDriveNames.push_back(top != nullptr ? NameOf(top->name) : std::wstring());
    std::wstring source;
    NodePath(folder, source);
    XLOG(LogLevelLifecycle, L"StartRestoreDir", L"Restore Source: %s\n", source.c_str());
    XLOG(LogLevelLifecycle, L"StartRestoreDir", L"Restore Destination: %s\n", job.restoreDestination.c_str());
    unsigned long error = 0;
    if (!CreateFolderTree(job.restoreDestination, error)) {
        XLOG(LogLevelError, L"StartRestoreDir", L"The destination folder %s can't be made: Error %d\n",
             job.restoreDestination.c_str(), static_cast<int>(error));
        job.statistics.destinationError = static_cast<uint32_t>(error);
        run.Fail(JOB_DESTINATION_NOT_MADE);
    }
}

// A login to the repository the file steps download from (destination 0). CANCEL to making the
// local repository or the user in it is no login: each connection of the file steps would only
// ask again and retry, after the directories were already made at the destination.
bool LoginDeclined()
{
    OpenSSL connection(false, 0, true, false, false, 0);
    return connection.LoginDeclined();
}

// Steps 4 and 5: the restore's fields by kind, then the login.
void SetUp(const DirRun& run)
{
    const RestoreDirArgs& args = *run.args;
    if (args.roots.empty() || args.roots.size() != args.destinations.size()) {
        XLOG(LogLevelError, L"StartRestoreDir", L"Nothing to restore: %i roots, %i destinations\n",
             static_cast<int>(args.roots.size()), static_cast<int>(args.destinations.size()));
        run.Fail(JOB_STREAM_ERROR);
        return;
    }
    for (const void* root : args.roots)
        if (root == nullptr) {
            XLOG(LogLevelError, L"StartRestoreDir", L"A restore root is missing.\n");
            run.Fail(JOB_STREAM_ERROR);
            return;
        }
    if (run.computer)
        SetUpComputer(run);
    else if (run.job->restoreFlags[kDriveRestoreFlag] != 0)
        SetUpDrive(run);
    else
        SetUpFolder(run);
    if (run.Failed())
        return;
    XLOG(LogLevelError, L"StartRestoreDir", L"Check Authentication\n");
    if (!WaitForLogin() || LoginDeclined())
        run.Fail(JOB_NOT_AUTHENTICATED);
    XLOG(LogLevelError, L"StartRestoreDir", L"Done Check Authentication\n");
}

// Step 7: each step only while the job has not failed.
void RunSteps(const DirRun& run)
{
    const RestorePhases& p = run.phases;
    for (const std::function<void()>* step : {&p.shadowCopy, &p.scan, &p.analyze}) {
        if (run.Failed())
            return;
        (*step)();
    }
    if (run.Failed())
        return;
    // From here the analysis knows what is to be written: a stop lists what its steps never got to.
    p.restoreDirs();
    if (run.Failed()) {
        ListUnwrittenSteps(*run.job, true, L"StartRestoreDir");
        return;
    }
    const size_t files = run.job->deletedFiles.size() + run.job->filesToRestore.size();
    if (g_Options.multipleUploadThreads != 0 && files > 10)
        p.restoreFilesThreaded();
    else
        p.restoreFiles();
    if (run.Failed()) {
        ListUnwrittenSteps(*run.job, false, L"StartRestoreDir");
        return;
    }
    for (const std::function<void()>* step : {&p.restoreLinks, &p.restoreAcls, &p.deleteNewFiles}) {
        if (run.Failed())
            return;
        (*step)();
    }
}

// Steps 1 to 7.
void RunRoad(DirRun& run)
{
    Grant();
    enableprivs();
    for (const int32_t id : kRestoreLockedNavigation)
        run.phases.setNavigationDisabled(id, true);
    XLOG(LogLevelError, L"StartRestoreDir", L"RESTORE DIR\n");
    if (!run.computer) {
        run.logOpen = StartRestoreRun(1);
        ClearRestoreOutcome(*run.job);
    }
    run.job->notRestored.Clear();
    run.job->nameConflicts.Clear();
    XLOG(LogLevelError, L"StartRestoreDir", L"RESTORE STARTED\n");
    SetUp(run);
    ShowPanel(Page::Progress, kNavRestoreExplorer, kNavRestoreExplorer, true);
    XLOG(LogLevelError, L"StartRestoreDir", L"Shadow copy Next\n");
    RunSteps(run);
}

// Step 8, whatever happened before.
void CloseRun(DirRun& run)
{
    const auto step = [&run](const std::function<void()>& body) {
        RunThreadGuarded(L"StartRestoreDir", body, [&run] { run.Fail(JOB_STREAM_ERROR); });
    };
    step(run.phases.releaseShadowCopies);
    CloseRestoreRun(run.phases, *run.job, run.logOpen, L"StartRestoreDir", step);
}

} // namespace

std::wstring WithoutTrailingBackslash(const std::wstring& path)
{
    if (!path.empty() && path.back() == L'\\')
        return path.substr(0, path.size() - 1);
    return path;
}

bool CreateFolderTree(const std::wstring& folder, unsigned long& error)
{
    error = 0;
    const std::wstring path = WithoutTrailingBackslash(folder);
    // Each "\" after the first character closes a folder above; the root's own is skipped, since
    // "X:" and "\\server" are no folders to create.
    for (size_t at = path.find(L'\\', 1); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        const std::wstring above = path.substr(0, at);
        if (above.size() <= 2 || above.back() == L':' || above.back() == L'?' || above.back() == L'.')
            continue;
        CreateDirectoryW(above.c_str(), nullptr);
    }
    if (!path.empty() && !CreateDirectoryW(path.c_str(), nullptr))
        error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = 0;
        return true;
    }
    if (error == 0)
        error = GetLastError() != 0 ? GetLastError() : ERROR_PATH_NOT_FOUND;
    return false;
}

unsigned StartRestoreDir(RestoreDirArgs* args)
{
    InstallSeTranslator();
    DirRun run;
    run.args.reset(args);
    run.phases = CurrentRestorePhases();
    run.job = HoldInventory();
    if (run.job == nullptr) {
        XLOG(LogLevelError, L"StartRestoreDir", L"No job state: nothing restored.\n");
        return 1;
    }
    run.computer = run.job->restoreFlags[kComputerRestoreFlag] != 0;
    RunThreadGuarded(L"StartRestoreDir", [&run] { RunRoad(run); }, [&run] { run.Fail(JOB_STREAM_ERROR); });
    CloseRun(run);
    return 1;
}
