/*
 * Resolves every volume to its mount path before logging that the live volumes are used, so a set
 * with one unmounted volume ends in the exception and writes no such line.
 */
#include "VolumeShadow64/VssLiveVolumes.h"

#include "Class/XLog.h"
#include "VolumeShadow64/VssFailure.h"
#include "VolumeShadow64/VssVolumeNames.h"

#include <vsserror.h>

std::vector<std::wstring> LiveVolumeDevicePaths(const std::vector<std::wstring>& uniqueVolumes, HRESULT created)
{
    std::vector<std::wstring> devicePaths;
    for (const std::wstring& volume : uniqueVolumes) {
        std::wstring mountPath = GetDisplayNameForVolume(volume);
        if (mountPath.empty())
            ThrowClientFailure(L"VSCreate", (L"Volume " + volume + L" has no mount path to read it live").c_str(),
                               VSS_E_VOLUME_NOT_SUPPORTED);
        // A folder mount such as "C:\mnt\data\" becomes "C:\mnt\data"; the size test keeps a path
        // of one lone backslash from becoming empty.
        if (mountPath.size() > 1 && mountPath.back() == L'\\')
            mountPath.pop_back();
        devicePaths.push_back(mountPath);
    }
    XLOG(LogLevelError, L"VSCreate",
         L"Shadow copies are not available here (0x%08lx): the backup reads the live volumes, with no "
         L"point-in-time copy\n",
         static_cast<unsigned long>(created));
    return devicePaths;
}
