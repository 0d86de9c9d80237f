#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct XCacheState;

// Building the set of volumes a shadow-copy set is made over, from the drive cache's state. The
// cache state and the existence check are given, so the rules can be checked on any layout.
struct ShadowSetSources {
    std::shared_ptr<const XCacheState> cache;
    // Whether a path exists (PathFileExistsW's answer) by default.
    std::function<bool(const std::wstring& path)> exists;
    bool backup = false; // a backup also snapshots the boot partitions of its volumes' disks
    bool xp = false;     // XP has no separate boot partition to add
};

// The sources of the running process: its drive cache, PathFileExistsW, the current job's
// backup-running flag and the environment's XP flag.
ShadowSetSources CurrentShadowSetSources();

// Appends every path of `volumes` to `set`, and for a backup (not on XP) the active NTFS
// partitions of the same disks whose root holds "bootmgr", by volume name with a backslash.
void AddVolumes(std::vector<std::wstring>& set, const std::vector<std::wstring>& volumes);
void AddVolumes(std::vector<std::wstring>& set, const std::vector<std::wstring>& volumes,
                const ShadowSetSources& sources);

// A member the filter dropped, and why, as the summary tells it.
struct DroppedTarget {
    std::wstring member;
    std::wstring reason;
};

// Removes the members that can't be snapshotted: not an NTFS mount path or volume name of the
// cache, or not there at all. Each dropped member is logged at level 0 and, with `dropped`,
// appended there.
void FilterShadowTargets(std::vector<std::wstring>& set);
void FilterShadowTargets(std::vector<std::wstring>& set, const ShadowSetSources& sources,
                         std::vector<DroppedTarget>* dropped = nullptr);

// The volume a member names, as far as the cache knows it: a volume GUID path with its backslash
// for a mount path the cache maps, else the member itself.
std::wstring MemberVolume(const XCacheState& cache, const std::wstring& member);

// Keeps the first member of each volume: a volume named twice, or by its mount path and by its
// volume name, is snapshotted once. Each dropped member is logged at level 0.
void KeepOneMemberPerVolume(std::vector<std::wstring>& set, const XCacheState& cache);
