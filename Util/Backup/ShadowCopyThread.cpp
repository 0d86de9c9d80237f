#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XString.h"
#include "Class/XTreeLookup.h"
#include "Util/Backup/BackupJob.h"
#include "Util/Backup/BootRecordImages.h"
#include "Base/Privileges.h"
#include "Base/Progress.h"
#include "Base/SEException.h"
#include "Util/Backup/ShadowCopyAttempt.h"
#include "Util/Backup/ShadowCopyPhase.h"
#include "Util/Backup/ShadowCopySet.h"
#include "VolumeShadow64/VssClient.h"
#include "VolumeShadow64/VssVolumeNames.h"

#include <algorithm>

namespace {

const wchar_t kThread[] = L"StartShadowCopy";
// 7 days in units of 100 ns: files changed this recently are read again whatever their times say.
constexpr uint64_t kRecentSpan = 6048000000000ULL;

ShadowSetCreator& Creator()
{
    static ShadowSetCreator* const creator = new ShadowSetCreator();
    return *creator;
}

void RecordStartTime(XRunStats& statistics)
{
    GetLocalTime(&statistics.runStart);
    FILETIME time = {};
    SystemTimeToFileTime(&statistics.runStart, &time);
    statistics.runStartTime = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    statistics.recentLimit = statistics.runStartTime - kRecentSpan;
}

bool ComputerRestore(const XInventory& job)
{
    return job.restoreFlags[0] != 0;
}

std::wstring WithBackslash(std::wstring path)
{
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    return path;
}

std::wstring WithoutLast(const std::wstring& text)
{
    return text.empty() ? text : text.substr(0, text.size() - 1);
}

// The cached volume named by a mount path or a volume name (with or without its backslash).
const XCacheVolume* CachedVolume(const XCacheState& cache, const std::wstring& path)
{
    for (const std::wstring& key : {path, WithoutLast(path)}) {
        auto byMount = cache.volumeNameByMountPath.find(key);
        const std::wstring name = byMount != cache.volumeNameByMountPath.end() ? byMount->second : key;
        auto volume = cache.volumeByName.find(name);
        if (volume != cache.volumeByName.end())
            return &volume->second;
    }
    return nullptr;
}

// A restore also snapshots the volumes it reads its sources from, unless the set covers them.
void AddSourceNames(const XInventory& job, std::vector<std::wstring>& set)
{
    for (const std::wstring& source : job.sourceDriveNames) {
        const bool covered = std::any_of(set.begin(), set.end(), [&](const std::wstring& member) {
            return member.find(source) != std::wstring::npos;
        });
        wchar_t root[255] = {};
        if (!covered && GetVolumePathNameW(source.c_str(), root, 255) && root[0] != 0)
            set.push_back(source);
    }
}

void BuildSet(XInventory& job, std::vector<std::wstring>& set, const ShadowSetSources& sources)
{
    if (job.backupRunning != 0) {
        AddVolumes(set, g_Options.backupDrives, sources);
        for (const std::wstring& drive : g_Options.backupDrives)
            XLOG(LogLevelError, kThread, L"INCLUDES: %s\n", drive.c_str());
        return;
    }
    if (ComputerRestore(job)) {
        for (std::wstring& root : job.destinationDriveNames) {
            root = WithBackslash(root);
            if (const XCacheVolume* volume = CachedVolume(*sources.cache, root))
                AddVolumes(set, {volume->mountPath.empty() ? WithBackslash(volume->name) : volume->mountPath},
                           sources);
        }
    } else {
        std::wstring destination = job.restoreDestination;
        if (destination.size() == 2)
            destination += L'\\';
        AddVolumes(set, {destination.substr(0, 3)}, sources);
    }
    AddSourceNames(job, set);
}

XString* Pack(XInventory& job, const std::wstring& text)
{
    return text.empty() ? nullptr : PackXString(text.c_str(), *job.pool);
}

// Recovery environment: nothing is snapshotted, each volume is read directly.
void SetDirectReadPaths(XInventory& job, const std::vector<std::wstring>& set)
{
    XLOG(LogLevelLifecycle, kThread, L"PE skipping shadow copy\n");
    if (job.backupRunning != 0) {
        for (const std::wstring& member : set)
            job.FindOrAddVolume(member, member.substr(0, 2));
        return;
    }
    const std::vector<std::wstring>& roots = job.destinationDriveNames;
    const std::vector<std::wstring>& sources = job.sourceDriveNames;
    if (roots.size() != sources.size())
        XLOG(LogLevelError, kThread, L"PE  RDestination RSource mismatch\n");
    for (size_t i = 0; i < roots.size(); ++i) {
        XLOG(LogLevelError, kThread, L"PE  %s\n", roots[i].c_str());
        XDrive* drive = i < sources.size() ? FindXDrive(job.firstVolume, sources[i].c_str()) : nullptr;
        if (drive == nullptr) {
            XLOG(LogLevelError, kThread, L"PE  Couldn't find Source %s\n", i < sources.size() ? sources[i].c_str() : L"");
            continue;
        }
        drive->shadowPath = PackXString(sources[i].c_str(), *job.pool);
        drive->restoreScanPath = Pack(job, roots[i]);
        drive->restoreName = Pack(job, roots[i]);
        XLOG(LogLevelLifecycle, kThread, L"PE RSource %s\n", sources[i].c_str());
        XLOG(LogLevelLifecycle, kThread, L"PE RGlobalName %s\n", sources[i].c_str());
        XLOG(LogLevelLifecycle, kThread, L"PE RName %s\n", roots[i].c_str());
    }
}

// Each member's own device: the creation gives one device per distinct volume, in the order of the
// volumes' first members. A member whose volume got no device fails the creation.
std::vector<std::wstring> PairDevices(const std::vector<std::wstring>& set, const std::vector<std::wstring>& devices)
{
    std::vector<std::wstring> volumes, paired;
    for (const std::wstring& member : set) {
        const std::wstring volume = GetUniqueVolumeNameForPath(member);
        auto found = std::find(volumes.begin(), volumes.end(), volume);
        const size_t index = static_cast<size_t>(found - volumes.begin());
        if (found == volumes.end())
            volumes.push_back(volume);
        if (index >= devices.size())
            throw std::wstring(L"no snapshot device for " + member);
        paired.push_back(devices[index]);
    }
    return paired;
}

// The device of the last member equal to one of `names`; empty when none.
std::wstring DeviceOf(const std::vector<std::wstring>& set, const std::vector<std::wstring>& devices,
                      const std::vector<std::wstring>& names)
{
    std::wstring device;
    for (size_t i = 0; i < set.size(); ++i) {
        if (std::find(names.begin(), names.end(), set[i]) != names.end())
            device = devices[i];
    }
    return device;
}

void SetRestoreReadPaths(XInventory& job, const std::vector<std::wstring>& set,
                         const std::vector<std::wstring>& devices, const XCacheState& cache)
{
    const std::vector<std::wstring>& sources = job.sourceDriveNames;
    const std::vector<std::wstring>& roots = job.destinationDriveNames;
    for (size_t j = 0; j < sources.size(); ++j) {
        XDrive* drive = FindXDrive(job.firstVolume, sources[j].c_str());
        if (drive == nullptr) {
            XLOG(LogLevelError, kThread, L"No volume record for the source %s: skipped\n", sources[j].c_str());
            continue;
        }
        const std::wstring root = j < roots.size() ? roots[j] : std::wstring();
        std::vector<std::wstring> names = {root, WithoutLast(root)};
        for (const std::wstring& key : {root, WithoutLast(root)}) {
            if (const XCacheVolume* volume = CachedVolume(cache, key))
                names.push_back(volume->mountPath);
        }
        // A destination folder below a volume's root is written through the volume that holds it.
        wchar_t holder[MAX_PATH] = {};
        if (!root.empty() && GetVolumePathNameW(root.c_str(), holder, MAX_PATH) && holder[0] != 0)
            names.push_back(holder);
        const std::wstring readPath = DeviceOf(set, devices, {sources[j]});
        std::wstring destinationPath = DeviceOf(set, devices, names);
        // A folder restore compares its destination folder itself, below its drive letter: when no
        // snapshot holds that folder (it lies on a volume mounted in a folder, or on one the set
        // could not take), the live folder is scanned instead of none.
        if (destinationPath.empty() && !ComputerRestore(job) && job.restoreFlags[1] == 0 && root.size() >= 2 &&
            root[1] == L':') {
            destinationPath = root.substr(0, 2);
            XLOG(LogLevelError, kThread, L"No snapshot holds the restore's destination %s: it is scanned live\n",
                 root.c_str());
        }
        drive->shadowPath = PackXString(readPath.c_str(), *job.pool);
        drive->restoreScanPath = Pack(job, destinationPath);
        drive->restoreName = Pack(job, root);
        const int number = static_cast<int>(j + 1);
        XLOG(LogLevelLifecycle, kThread, L"XDRive %i SC RSource %s\n", number, sources[j].c_str());
        XLOG(LogLevelLifecycle, kThread, L"XDRive %i SC RDestination %s\n", number, root.c_str());
        XLOG(LogLevelLifecycle, kThread, L"XDRive %i SC RGlobalName %s\n", number, readPath.c_str());
        XLOG(LogLevelLifecycle, kThread, L"XDRive %i SC RName %s\n", number, destinationPath.c_str());
    }
}

// The configured backup drives the filter dropped: the backup must not read as complete without
// them (a boot partition the set added on its own is no drive of the user's).
void RecordDrivesNotBackedUp(XInventory& job, const std::vector<DroppedTarget>& dropped)
{
    if (job.backupRunning == 0)
        return;
    for (const DroppedTarget& target : dropped) {
        if (std::find(g_Options.backupDrives.begin(), g_Options.backupDrives.end(), target.member) !=
            g_Options.backupDrives.end())
            job.drivesNotBackedUp.emplace_back(target.member, target.reason);
    }
}

// Steps before the creation: the filter, one member per volume, the images and the status text.
void PrepareSet(ShadowCopyAttempt& attempt, std::vector<std::wstring>& set, const ShadowSetSources& sources)
{
    std::wstring status = L"Creating Shadow Copies on drives...\r\n     ";
    FilterShadowTargets(set, sources, &attempt.dropped);
    KeepOneMemberPerVolume(set, *sources.cache);
    if (set.empty())
        throw std::wstring(L"no volume is left to snapshot");
    const bool backup = attempt.job->backupRunning != 0;
    for (const std::wstring& member : set) {
        if (backup)
            CopyMBRVBR(*sources.cache, member, &attempt.images);
        status += member + L"\r\n     ";
        XLOG(LogLevelError, kThread, L"Shadow Copy Targets: %s\n", member.c_str());
    }
    XLOG(LogLevelDetail, kThread, L"%s\n", status.c_str());
    XLOG(LogLevelDetail, kThread, L"VSCREATE ENTRY\n");
}

// Runs a step of the creation; what it throws is logged as the creation's failure.
template <typename Step>
bool Guarded(Step step)
{
    try {
        step();
        return true;
    } catch (const std::wstring& text) {
        XLOG(LogLevelError, kThread, L" Error on Volume Shadow Copy Create: %s \n", text.c_str());
    } catch (const wchar_t* text) {
        XLOG(LogLevelError, kThread, L" Error on Volume Shadow Copy Create: %s \n", text);
    } catch (const WinException& e) {
        XLOG(LogLevelError, kThread, L"Shadow Copy Windows Exception %s\n",
             (std::wstring(e.text ? e.text : L"") + L", Error " + std::to_wstring(e.error)).c_str());
    } catch (...) {
        XLOG(LogLevelError, kThread, L"Shadow Copy SE Exception \n");
    }
    return false;
}

void ReleaseSet()
{
    try {
        ReleaseShadowCopies();
    } catch (...) {
        XLOG(LogLevelLifecycle, kThread, L"Release Shadow Copies Failed.\n");
    }
}

void DeleteImages(ShadowCopyAttempt& attempt)
{
    DeleteBootRecordImages(attempt.images);
    attempt.images.clear();
}

// A failed creation releases what it made and leaves no image behind; the job hears of it unless
// it gave the attempt up.
bool EndFailedCreation(ShadowCopyAttempt& attempt, bool madeSet, bool decided)
{
    if (madeSet)
        ReleaseSet();
    DeleteImages(attempt);
    if (decided) {
        attempt.job->statistics.Fail(JOB_SHADOW_COPY_FAILED);
        SetEvent(ShadowEvents().created);
    }
    return false;
}

void SnapshotRecords(XInventory& job, const std::vector<std::wstring>& set, const std::vector<std::wstring>& devices,
                     const XCacheState& cache)
{
    if (job.backupRunning != 0) {
        for (size_t i = 0; i < set.size(); ++i)
            job.FindOrAddVolume(set[i], devices[i]);
    } else {
        SetRestoreReadPaths(job, set, devices, cache);
    }
    XLOG(LogLevelLifecycle, kThread, L"Create Shadow Copy finished\n");
    for (size_t i = 0; i < set.size(); ++i)
        XLOG(LogLevelError, kThread, L"Shadow Copy Created %s - %s\n", set[i].c_str(), devices[i].c_str());
}

// Steps 6 to 8 and the images' deletion: true when the snapshots exist and the records read them.
bool CreateSnapshots(ShadowCopyAttempt& attempt, std::vector<std::wstring>& set, const ShadowSetSources& sources)
{
    XLOG(LogLevelLifecycle, kThread, L"Create Shadow Copy started\n");
    std::unique_lock<std::mutex> creation(ShadowCreationLock());
    bool madeSet = false;
    std::vector<std::wstring> devices;
    bool created = Guarded([&] {
        PrepareSet(attempt, set, sources);
        madeSet = true;
        if (Creator())
            Creator()(set, devices);
        else
            VSCreate(set, devices);
    });
    if (!attempt.Decide(ShadowCopyAttempt::Done))
        return EndFailedCreation(attempt, madeSet, false);
    // Only now is the job known to be waiting for this attempt: its state is ours to write.
    RecordDrivesNotBackedUp(*attempt.job, attempt.dropped);
    attempt.job->runVolumes = set;
    std::vector<std::wstring> paired;
    created = created && Guarded([&] {
                  paired = PairDevices(set, devices);
                  SnapshotRecords(*attempt.job, set, paired, *sources.cache);
              });
    if (!created)
        return EndFailedCreation(attempt, madeSet, true);
    creation.unlock();
    // A real snapshot holds the images now; the live volumes need them until the release.
    if (!ShadowSetIsLive())
        DeleteImages(attempt);
    return true;
}

void Release(ShadowCopyAttempt& attempt)
{
    PostProgressText(L"Releasing Shadow Copies...", 5);
    XLOG(LogLevelLifecycle, kThread, L"Release Shadow Copies Started.\n");
    SetProgressExplanation(L"");
    ReleaseSet();
    XLOG(LogLevelLifecycle, kThread, L"Release Shadow Copies Finished.\n");
    DeleteImages(attempt);
    GetLocalTime(&attempt.job->statistics.runEnd);
}

} // namespace

void SetShadowSetCreator(ShadowSetCreator creator)
{
    Creator() = std::move(creator);
}

bool StartShadowCopy(ShadowCopyAttempt& attempt)
{
    XInventory& job = *attempt.job;
    const ShadowCopyEvents& events = ShadowEvents();
    RecordStartTime(job.statistics);
    Grant();
    std::vector<std::wstring> set;
    const ShadowSetSources sources = CurrentShadowSetSources();
    BuildSet(job, set, sources);
    LogSrcDest();
    LogDrives();
    if (g_Environment.peMode != 0) {
        job.runVolumes = set;
        SetDirectReadPaths(job, set);
        // Nothing will ask this thread for a release here.
        if (attempt.Decide(ShadowCopyAttempt::Done))
            SetEvent(events.created);
        return true;
    }
    if (!CreateSnapshots(attempt, set, sources))
        return false;
    LogDrives();
    ++g_ShadowThreadsAwaitingRelease;
    SetEvent(events.created);
    WaitForSingleObject(events.release, INFINITE);
    --g_ShadowThreadsAwaitingRelease;
    Release(attempt);
    SetEvent(events.released);
    Sleep(100);
    return true;
}
