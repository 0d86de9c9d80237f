#pragma once
#include <string>

// Unpacks the update package `archive` into `updateFolder` (made when missing), to be installed
// into `programFolder`, all or nothing: false, with the folder emptied, when the archive can't be
// read, holds no entry, names an entry the program's folder must not receive (see
// IsInstallableEntryName and IsInstallableOver; judged before anything is written), or an entry
// fails to extract (damaged data, a failed write, a full disk).
bool ExtractPackage(const std::wstring& archive, const std::wstring& updateFolder, const std::wstring& programFolder);
