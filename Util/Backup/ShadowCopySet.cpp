/*
 * Builds and trims the list of volumes for one shadow-copy set. AddVolumes appends the requested
 * volumes and, for a backup outside XP mode, the boot partitions on their drives;
 * FilterShadowTargets drops members that are missing or not in the cached lists;
 * KeepOneMemberPerVolume drops further spellings of a volume already kept. They change the
 * caller's vector in place and keep its order. ShadowSetSources carries the cache snapshot, the
 * existence test and the mode flags, so one value can serve several steps with the same view.
 */
#include "Util/Backup/ShadowCopySet.h"

#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"

#include <windows.h>

#include <algorithm>

namespace {

bool Contains(const std::vector<std::wstring>& list, const std::wstring& text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Tries the path as given, then without its trailing backslash, each time as a mount path before a
// volume name. Null when no spelling is known; a lone backslash isn't shortened to an empty key.
XCacheDriveRef DriveOf(const XCacheState& cache, const std::wstring& volume)
{
    std::vector<std::wstring> candidates = {volume};
    if (volume.size() > 1 && volume.back() == L'\\')
        candidates.push_back(volume.substr(0, volume.size() - 1));
    for (const std::wstring& candidate : candidates) {
        auto byMount = cache.driveByMountPath.find(candidate);
        if (byMount != cache.driveByMountPath.end())
            return byMount->second;
        auto byName = cache.driveByVolumeName.find(candidate);
        if (byName != cache.driveByVolumeName.end())
            return byName->second;
    }
    return nullptr;
}

// An active NTFS partition of an MBR disk that Windows recognises: where bootmgr lives when the
// system has a boot partition of its own.
bool IsBootPartition(const XCacheVolume& record)
{
    // The style test must come first: the MBR and GPT details share a union, so the Mbr fields
    // mean something only on an MBR disk.
    const PARTITION_INFORMATION_EX& partition = record.partition;
    return partition.PartitionStyle == PARTITION_STYLE_MBR && partition.Mbr.PartitionType == 7 &&
           partition.Mbr.BootIndicator && partition.Mbr.RecognizedPartition;
}

// Every record of the disk is examined, the last one included: a boot partition at the end of the
// disk needs its snapshot as much as one at the start.
void AddBootPartitions(std::vector<std::wstring>& set, const std::wstring& volume, const ShadowSetSources& sources)
{
    const XCacheDriveRef drive = DriveOf(*sources.cache, volume);
    if (drive == nullptr) {
        XLOG(LogLevelLifecycle, L"AddVolumes", L"Couldn't find physical drive for %s\n", volume.c_str());
        return;
    }
    for (const XCacheVolume& record : drive->volumes) {
        // The mount path test catches a volume given as "D:\"; one given by its volume name is
        // caught by the Contains test below, since AddVolumes has already put it in the set.
        if (!IsBootPartition(record) || record.mountPath == volume)
            continue;
        const std::wstring root = record.name + L"\\";
        if (!Contains(set, root) && sources.exists(root + L"bootmgr"))
            set.push_back(root);
    }
}

// The comparison is exact, so a member that differs from the cached entry in case or in its
// trailing backslash doesn't pass.
bool PassesNtfsTest(const XCacheState& cache, const std::wstring& member)
{
    return Contains(cache.localNtfsRoots, member) || Contains(cache.volumeRoots, member) ||
           Contains(cache.volumeNames, member);
}

} // namespace

ShadowSetSources CurrentShadowSetSources()
{
    ShadowSetSources sources;
    sources.cache = g_Cache.Snapshot();
    // What PathFileExistsW answers, without linking the shell's light-weight utility library.
    sources.exists = [](const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; };
    // Read once into a local, so that the null test and the flag use the same pointer.
    XInventory* job = g_Inventory;
    sources.backup = job != nullptr && job->backupRunning != 0;
    sources.xp = g_Environment.xpMode != 0;
    return sources;
}

void AddVolumes(std::vector<std::wstring>& set, const std::vector<std::wstring>& volumes,
                const ShadowSetSources& sources)
{
    for (const std::wstring& volume : volumes) {
        set.push_back(volume);
        if (sources.backup && !sources.xp)
            AddBootPartitions(set, volume, sources);
    }
}

void AddVolumes(std::vector<std::wstring>& set, const std::vector<std::wstring>& volumes)
{
    AddVolumes(set, volumes, CurrentShadowSetSources());
}

void FilterShadowTargets(std::vector<std::wstring>& set, const ShadowSetSources& sources,
                         std::vector<DroppedTarget>* dropped)
{
    std::vector<std::wstring> kept;
    for (const std::wstring& member : set) {
        // Kept in a variable because it also picks the reason: a missing member is reported as not
        // found, whether or not the lists know it.
        const bool exists = sources.exists(member);
        if (PassesNtfsTest(*sources.cache, member) && exists) {
            kept.push_back(member);
            continue;
        }
        XLOG(LogLevelError, L"FilterShadowTargets", L"Dropped from the shadow copy set (not an NTFS volume here): %s\n",
             member.c_str());
        if (dropped != nullptr)
            dropped->push_back({member, exists ? L"it is not an NTFS volume" : L"it was not found"});
    }
    set.swap(kept);
}

void FilterShadowTargets(std::vector<std::wstring>& set)
{
    FilterShadowTargets(set, CurrentShadowSetSources());
}

// Turns a mount path into its volume name with a closing backslash, the form AddBootPartitions
// adds. "D:\" is looked up as it stands, then as "D:"; a member with no entry, such as a volume
// name, is returned unchanged and so stands for itself.
std::wstring MemberVolume(const XCacheState& cache, const std::wstring& member)
{
    auto byMount = cache.volumeNameByMountPath.find(member);
    if (byMount == cache.volumeNameByMountPath.end() && member.size() > 1 && member.back() == L'\\')
        byMount = cache.volumeNameByMountPath.find(member.substr(0, member.size() - 1));
    if (byMount == cache.volumeNameByMountPath.end())
        return member;
    std::wstring name = byMount->second;
    if (name.empty() || name.back() != L'\\')
        name += L'\\';
    return name;
}

// The first spelling of a volume wins. Run before the filter, this could keep a spelling that the
// filter then drops and lose the one that would have passed.
void KeepOneMemberPerVolume(std::vector<std::wstring>& set, const XCacheState& cache)
{
    std::vector<std::wstring> kept, volumes;
    for (const std::wstring& member : set) {
        const std::wstring volume = MemberVolume(cache, member);
        if (Contains(volumes, volume)) {
            XLOG(LogLevelError, L"StartShadowCopy", L"Shadow Copy Target %s names a volume already in the set: %s\n",
                 member.c_str(), volume.c_str());
            continue;
        }
        volumes.push_back(volume);
        kept.push_back(member);
    }
    set.swap(kept);
}
