/*
 * Turns a tree row into the drive or volume path a command works on, with an empty string for no
 * match.
 */
#include "Forms/Dialogs/DriveTools/DriveToolsTargets.h"

#include "Forms/Dialogs/DriveTools/DriveInformation.h"

std::wstring TargetDrive(const XCacheState& state, const std::wstring& item)
{
    const XCacheDriveRef drive = DriveOfItem(state, item);
    return drive ? drive->path : std::wstring();
}

std::wstring TargetVolume(const XCacheState& state, const std::wstring& item)
{
    std::wstring volume;
    // Cached names carry no final backslash, so the row's last character is dropped; the empty
    // test keeps size() - 1 from wrapping.
    const std::wstring trimmed = item.empty() ? item : item.substr(0, item.size() - 1);
    for (const XCacheDriveRef& drive : state.drives) {
        for (const XCacheVolume& candidate : drive->volumes) {
            if (!candidate.mountPath.empty() && candidate.mountPath == item)
                volume = item.substr(0, 2);
            if (!candidate.name.empty() && candidate.name == trimmed)
                volume = trimmed;
        }
    }
    return volume;
}

std::wstring FormatRootOf(const std::wstring& volume)
{
    // An empty volume stays empty and never becomes a bare backslash.
    return volume.empty() ? volume : volume + L"\\";
}
