/*
 * Translates between paths, unique volume names and mount paths. GetUniqueVolumeNameForPath goes
 * from path to volume root to volume name to unique name; each step feeds the next and is checked
 * first, so a failure stops the chain. GetDisplayNameForVolume goes the other way: it fetches the
 * volume's mount paths as one multi-string, splits it and picks the shortest.
 */
#include "VolumeShadow64/VssVolumeNames.h"

#include "Class/XLog.h"
#include "Platform/ShadowCopyLayer.h"
#include "VolumeShadow64/VssFailure.h"
#include "VolumeShadow64/VssGuidText.h"
#include "VolumeShadow64/VssTrace.h"

#include <windows.h>

#include <vector>

namespace {

constexpr const wchar_t* kUniqueFunction = L"GetUniqueVolumeNameForPath";
constexpr const wchar_t* kDisplayFunction = L"GetDisplayNameForVolume";

// The mount paths of a multi-string list (each ends in a NUL, the list in one more).
std::vector<std::wstring> SplitMultiString(const std::vector<wchar_t>& list)
{
    std::vector<std::wstring> items;
    // For "C:\", NUL, "D:\mnt\", NUL, NUL the index goes 0, 4, 12 and stops at the NUL there. A
    // list that starts with a NUL gives no items. Each item is read up to its NUL, so the list
    // must be terminated.
    for (size_t i = 0; i < list.size() && list[i] != L'\0';) {
        const std::wstring item(&list[i]);
        items.push_back(item);
        i += item.size() + 1;
    }
    return items;
}

std::wstring Shortest(const std::vector<std::wstring>& paths)
{
    std::wstring shortest;
    for (const std::wstring& path : paths) {
        // An empty result stands for "nothing chosen yet", which works because SplitMultiString
        // yields no empty items.
        if (shortest.empty() || path.size() < shortest.size())
            shortest = path;
    }
    return shortest;
}

} // namespace

std::wstring AppendBackslash(const std::wstring& path)
{
    if (!path.empty() && path.back() == L'\\')
        return path;
    return path + L"\\";
}

std::wstring GetUniqueVolumeNameForPath(const std::wstring& path)
{
    VSS_TRACE_SCOPE(kUniqueFunction);
    XLOG(LogLevelDetail, kUniqueFunction, L"- Get volume path name for %s \n", path.c_str());
    VssTrace::Detail(ORVEL_WFILE, __LINE__, kUniqueFunction, L"- Get volume path name for %s ...", path.c_str());
    // Turns "M:", which Windows takes as the current directory of that drive, into the root "M:\".
    const std::wstring withBackslash = AppendBackslash(path);

    std::wstring volumeRootPath(MAX_PATH, L'\0');
    BOOL ok = ShadowCopyLayer::VolumePathName(withBackslash.c_str(), WString2Buffer(volumeRootPath),
                                              static_cast<DWORD>(volumeRootPath.length()));
    CheckWin32(kUniqueFunction,
               L"\"GetVolumePathNameW((LPCWSTR)path.c_str(), WString2Buffer(volumeRootPath), "
               L"(DWORD)volumeRootPath.length())\"",
               ok);
    XLOG(LogLevelDetail, kUniqueFunction, L"- Path name: %s \n", volumeRootPath.c_str());

    std::wstring volumeName(MAX_PATH, L'\0');
    ok = ShadowCopyLayer::VolumeNameForMountPoint(volumeRootPath.c_str(), WString2Buffer(volumeName),
                                                  static_cast<DWORD>(volumeName.length()));
    CheckWin32(kUniqueFunction,
               L"\"GetVolumeNameForVolumeMountPointW((LPCWSTR)volumeRootPath.c_str(), WString2Buffer(volumeName), "
               L"(DWORD)volumeName.length())\"",
               ok);
    XLOG(LogLevelDetail, kUniqueFunction, L"- Volume name for path: %s \n", volumeName.c_str());

    std::wstring volumeUniqueName(MAX_PATH, L'\0');
    // The name found for the mount point can, in rare cases, be an alias of the volume. Looking
    // that name up once more gives the unique name, so different paths on one volume compare
    // equal.
    ok = ShadowCopyLayer::VolumeNameForMountPoint(volumeName.c_str(), WString2Buffer(volumeUniqueName),
                                                  static_cast<DWORD>(volumeUniqueName.length()));
    CheckWin32(kUniqueFunction,
               L"\"GetVolumeNameForVolumeMountPointW((LPCWSTR)volumeName.c_str(), WString2Buffer(volumeUniqueName), "
               L"(DWORD)volumeUniqueName.length())\"",
               ok);
    XLOG(LogLevelDetail, kUniqueFunction, L"- Unique volume name: %s \n", volumeUniqueName.c_str());
    return volumeUniqueName;
}

std::wstring GetDisplayNameForVolume(const std::wstring& volumeName)
{
    VSS_TRACE_SCOPE(kDisplayFunction);
    // Two NULs beyond what the system fills keep the list terminated whatever it returns.
    std::vector<wchar_t> list(MAX_PATH + 2, L'\0');
    DWORD required = 0;
    // A volume without mount paths is no failure here: the call succeeds with an empty list and
    // the result is "", which LiveVolumeDevicePaths turns into an error.
    if (!GetVolumePathNamesForVolumeNameW(volumeName.c_str(), list.data(), MAX_PATH, &required)) {
        // Reached on any failure, not just a short buffer. A list that was too long now fits the
        // size the system asked for; a lasting error, such as a bad volume name, fails again and
        // is reported by the check below.
        list.assign(static_cast<size_t>(required) + 2, L'\0');
        const BOOL ok = GetVolumePathNamesForVolumeNameW(volumeName.c_str(), list.data(), required, &required);
        CheckWin32(kDisplayFunction,
                   L"\"GetVolumePathNamesForVolumeNameW((LPCWSTR)volumeName.c_str(), pwszVolumeMountPaths, "
                   L"dwRequired, &dwRequired)\"",
                   ok);
    }
    return Shortest(SplitMultiString(list));
}
