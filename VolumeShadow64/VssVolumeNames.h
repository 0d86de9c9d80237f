#pragma once
#include <string>

// Volume names of the shadow-copy client. Failures of the platform's calls are logged and thrown
// as their HRESULT. Any thread.

// `path` ending in exactly one added backslash: "" gives "\", a path ending in "\" stays as it is.
std::wstring AppendBackslash(const std::wstring& path);

// The unique volume name (\\?\Volume{GUID}\) of the volume that holds `path`.
std::wstring GetUniqueVolumeNameForPath(const std::wstring& path);

// The shortest mount path of a volume (the first of equal length), or "" when it has none.
std::wstring GetDisplayNameForVolume(const std::wstring& volumeName);
