#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Base/UtcClock.h"

// Folder helpers behind the listing and ageing of stored backups: the age rule, listings that
// tell an unreachable folder from one that matched nothing, and the deletion of a run's files
// from a history folder. Stateless; any thread may call them. The listings quiet the system's
// critical-error boxes while they run (removable media, network shares).

// 365 days in 100-nanosecond intervals: what is older has aged.
constexpr uint64_t kAgeLimit = 315360000000000ULL;

// True when the current UTC time (UtcNow) is later than `time` + kAgeLimit.
bool IsAged(uint64_t time);
inline bool IsAged(const FILETIME& time)
{
    return IsAged(FileTimeCount(time));
}

// Whether a listing entry counts: not ".", "..", an empty name, nor an entry whose attributes are
// nothing but the directory attribute (a directory with further attributes is taken like a file).
bool IsListedEntry(const WIN32_FIND_DATAW& entry);

// Calls `visit` for each counted entry matching `pattern` (a full wildcard path), in enumeration
// order. False when the listing failed (folder missing, medium absent, share unreachable, or an
// error part way); a pattern that matched nothing is a listing that worked.
bool ForEachEntry(const std::wstring& pattern, const std::function<void(const WIN32_FIND_DATAW&)>& visit);

// The names of folder + "*" (`folder` ends in "\") in enumeration order.
bool ListFolder(const std::wstring& folder, std::vector<std::wstring>& names);
// The names (without folder) matching `pattern`, each new one put in front: the reverse of
// their enumeration order.
bool ListFileNames(const std::wstring& pattern, std::vector<std::wstring>& names);
// The names of the folders in `folder` (ending in "\"), plain ones included, in enumeration order.
bool ListSubfolders(const std::wstring& folder, std::vector<std::wstring>& names);
// Appends, for each entry of folder + "*V.zip", its name and "\r\n" to `text`.
bool ListValidatedInventories(const std::wstring& folder, std::wstring& text);
// True when some string of `list` contains `text` (a run's name prefix inside a listed name).
bool IsInList(const std::string& text, const std::vector<std::string>& list);
// Deletes each entry of folder + `pattern` whose creation time has aged or whose name ends in
// ".zip" (a run's local inventory copies go at once, its logs and lists once a year old). False
// when the listing or a deletion failed; each failed deletion is logged with its error.
bool DeleteFiles(const std::wstring& folder, const std::wstring& pattern);
// Whether some user folder of `users` (a repository's USER folder, ending in "\") keeps a
// validated inventory: a repository that has held backups, as opposed to a new one.
bool HoldsKeptInventories(const std::wstring& users);
