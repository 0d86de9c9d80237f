/*
 * Finds out where the volumes of a backup can go on this machine. Matching and automatic mapping
 * look each one up by volume name and only ever clear their flags, so one miss is enough to rule
 * out an unattended rollback. The mapping also fills the root and destination lists, using
 * DestinationOfVolume for the path. Volumes present are read from snapshots of g_Cache, so results
 * are as fresh as its last scan.
 */
#include "Util/ComputerRestore/ComputerRestoreTargets.h"

#include "Class/XCache.h"
#include "Class/XLog.h"
#include "Util/ComputerRestore/DiskMatching.h"
#include "Util/Restore/RestoreJob.h"

#include <cwctype>
#include <set>

namespace {

std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towupper(c));
    return text;
}

// The volume a destination names, upper-cased: the volume behind a mount path, else the path
// itself without its backslash.
std::wstring VolumeKey(const XCacheState& state, const std::wstring& destination)
{
    // Compares entry by entry because case must be ignored. A mount path and the name of the
    // volume behind it can so end in one key, which plain text comparison would miss.
    for (const auto& mounted : state.volumeNameByMountPath) {
        if (!mounted.first.empty() && _wcsicmp(mounted.first.c_str(), destination.c_str()) == 0)
            return Upper(mounted.second);
    }
    return Upper(WithoutTrailingBackslash(destination));
}

} // namespace

void MatchPhysicalDrives(ComputerRestoreCall& call)
{
    std::set<std::wstring> found;
    for (const XDrive* drive : call.drives) {
        const std::wstring& name = drive->volumeName;
        XLOG(LogLevelError, kComputerRestoreLog, L"Looking for Physical Drive Match %s\n", name.c_str());
        std::wstring device;
        if (name.empty() || !FindPhysicalDrive(name, device) || device.empty()) {
            XLOG(LogLevelError, kComputerRestoreLog, L"Could NOT find Physical Drive Match for %s\n", name.c_str());
            // The loop goes on after a miss, so the log covers every volume.
            call.flags.allDrivesMatched = false;
            continue;
        }
        // The set only limits the log: two volumes on one drive give one line.
        if (found.insert(device).second)
            XLOG(LogLevelError, kComputerRestoreLog, L"Found Physical Drive Match %s\n", device.c_str());
    }
}

void MapVolumesAutomatically(ComputerRestoreCall& call)
{
    XLOG(LogLevelError, kComputerRestoreLog, L"Attempting Auto Restore Setup\n");
    const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    std::set<std::wstring> taken;
    for (XDrive* drive : call.drives) {
        const std::wstring name = WithoutTrailingBackslash(drive->volumeName);
        const auto present = name.empty() ? state->volumeByName.end() : state->volumeByName.find(name);
        // A volume is used once. If two backup volumes carry the same name, the first gets it, and
        // the second clears the flag and adds no pair.
        if (present == state->volumeByName.end() || taken.count(Upper(name)) != 0) {
            if (present != state->volumeByName.end())
                XLOG(LogLevelError, kComputerRestoreLog, L"Volume %s is the destination of an earlier volume\n",
                     name.c_str());
            XLOG(LogLevelError, kComputerRestoreLog, L"Auto Restore Failed to Match %s\n", drive->volumeName.c_str());
            // Pairs already added stay in the lists; SelectDestinations clears them before a
            // manual choice.
            call.flags.allVolumesMapped = false;
            continue;
        }
        taken.insert(Upper(name));
        const std::wstring destination = DestinationOfVolume(name);
        call.args->roots.push_back(drive);
        call.args->destinations.push_back(destination);
        XLOG(LogLevelError, kComputerRestoreLog, L"Auto Restore %s to %s\n", drive->volumeName.c_str(),
             destination.c_str());
    }
    XLOG(LogLevelError, kComputerRestoreLog, L"Completed Attempt of Auto Restore Setup\n");
}

// Prefers the mount path; a volume without one is reached by its own name. The result ends in a
// backslash, so "\\?\Volume{a}" becomes "\\?\Volume{a}\". An empty result stays empty, and the
// test for it also guards back().
std::wstring DestinationOfVolume(const std::wstring& volumeName)
{
    const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    const auto mounted = state->mountPathByVolumeName.find(volumeName);
    std::wstring destination =
        mounted != state->mountPathByVolumeName.end() && !mounted->second.empty() ? mounted->second : volumeName;
    if (!destination.empty() && destination.back() != L'\\')
        destination.push_back(L'\\');
    return destination;
}

// Stops at the first key seen twice. An empty list counts as distinct.
bool DestinationsDistinct(const RestoreDirArgs& args)
{
    const std::shared_ptr<const XCacheState> state = g_Cache.Snapshot();
    std::set<std::wstring> seen;
    for (const std::wstring& destination : args.destinations) {
        if (!seen.insert(VolumeKey(*state, destination)).second) {
            XLOG(LogLevelError, kComputerRestoreLog, L"Volume %s is the destination of two volumes\n",
                 destination.c_str());
            return false;
        }
    }
    return true;
}

// The path must stay first and be followed by a space, because ChooseDrive cuts it back out of the
// row.
std::wstring DriveRow(const XCacheDrive& drive)
{
    return drive.path + L" [" + drive.model + L" - " + drive.serial + L"]";
}
