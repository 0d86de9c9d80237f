/*
 * Lists and cleans up folders of a repository. ListEntries runs the search and tells a complete
 * listing from a broken one; ForEachEntry puts the IsListedEntry filter on top, and the other
 * functions build on these two. Folder arguments are joined to names and patterns as they stand,
 * so they must end with a backslash. When a listing function returns false, the names found up to
 * then are still in its output.
 */
#include "Class/RepFolders.h"

#include "Class/XLog.h"
#include "Base/QuietErrors.h"
#include "Base/ScopedHandle.h"
#include "Base/UtcClock.h"

#include <algorithm>
#include <cwchar>

bool IsAged(uint64_t time)
{
    // A time so late that adding the limit would wrap is not aged.
    if (time > UINT64_MAX - kAgeLimit)
        return false;
    // The limit is added to `time`, not taken from the clock, so a time in the future can't wrap
    // around and count as aged. A time exactly at the limit is not aged yet.
    return UtcNow() > time + kAgeLimit;
}

bool IsListedEntry(const WIN32_FIND_DATAW& entry)
{
    if (entry.cFileName[0] == 0 || std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0)
        return false;
    // The whole attribute value is compared, not the directory bit: a folder that carries a
    // further attribute, such as hidden, is listed. A caller that wants files only tests the bit
    // itself.
    return entry.dwFileAttributes != FILE_ATTRIBUTE_DIRECTORY;
}

namespace {

// One listing of `pattern`, every entry but "." and ".." handed to `visit`.
bool ListEntries(const std::wstring& pattern, const std::function<void(const WIN32_FIND_DATAW&)>& visit)
{
    QuietErrors quiet;
    WIN32_FIND_DATAW entry;
    ScopedFindHandle find(FindFirstFileW(pattern.c_str(), &entry));
    if (!find.Valid()) {
        // An existing folder with no match answers "file not found"; a missing folder, an absent
        // medium or an unreachable share answer otherwise.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES;
    }
    do {
        if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0)
            visit(entry);
    } while (FindNextFileW(find.Get(), &entry));
    // The loop ends at the last entry and at a failure alike; only this error code tells a
    // complete listing from one cut short.
    return GetLastError() == ERROR_NO_MORE_FILES;
}

} // namespace

bool ForEachEntry(const std::wstring& pattern, const std::function<void(const WIN32_FIND_DATAW&)>& visit)
{
    return ListEntries(pattern, [&](const WIN32_FIND_DATAW& entry) {
        if (IsListedEntry(entry))
            visit(entry);
    });
}

bool ListSubfolders(const std::wstring& folder, std::vector<std::wstring>& names)
{
    names.clear();
    // Goes to ListEntries directly because ForEachEntry would leave out plain folders, the very
    // entries wanted here.
    return ListEntries(folder + L"*", [&](const WIN32_FIND_DATAW& entry) {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && entry.cFileName[0] != 0)
            names.emplace_back(entry.cFileName);
    });
}

bool ListFolder(const std::wstring& folder, std::vector<std::wstring>& names)
{
    names.clear();
    return ForEachEntry(folder + L"*", [&](const WIN32_FIND_DATAW& entry) { names.emplace_back(entry.cFileName); });
}

bool ListFileNames(const std::wstring& pattern, std::vector<std::wstring>& names)
{
    names.clear();
    const bool listed =
        ForEachEntry(pattern, [&](const WIN32_FIND_DATAW& entry) { names.emplace_back(entry.cFileName); });
    // Turns the file system's order round. NTFS lists by name, so a, b, c comes back as c, b, a.
    std::reverse(names.begin(), names.end());
    return listed;
}

bool ListValidatedInventories(const std::wstring& folder, std::wstring& text)
{
    std::wstring found;
    const bool listed = ForEachEntry(folder + L"*V.zip", [&](const WIN32_FIND_DATAW& entry) {
        found += entry.cFileName;
        found += L"\r\n";
    });
    // Appends to what the caller already has in `text`, unlike the functions above, which clear
    // their output first.
    text += found;
    return listed;
}

bool IsInList(const std::string& text, const std::vector<std::string>& list)
{
    // An item counts when it contains `text` anywhere: "ab" is found in "cabs". An empty text is
    // found in every item, but not in an empty list.
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& item) { return item.find(text) != std::string::npos; });
}

namespace {

bool EndsWithZip(const std::wstring& path)
{
    // The length is tested first, or the subtraction would point before the start of a shorter
    // path.
    return path.size() >= 4 && _wcsicmp(path.c_str() + path.size() - 4, L".zip") == 0;
}

} // namespace

bool DeleteFiles(const std::wstring& folder, const std::wstring& pattern)
{
    bool allDeleted = true;
    const bool listed = ForEachEntry(folder + pattern, [&](const WIN32_FIND_DATAW& entry) {
        const std::wstring path = folder + entry.cFileName;
        // An entry is passed over only when it is neither aged by its creation time nor a .zip; a
        // .zip matching the pattern goes whatever its age.
        if (!IsAged(entry.ftCreationTime) && !EndsWithZip(path))
            return;
        const bool deleted = DeleteFileW(path.c_str()) != FALSE;
        // Read before logging, since the log call may itself change the thread's last error.
        const DWORD error = GetLastError();
        XLOG(LogLevelError, L"DeleteFiles", L"Deleting Aged File %s\n", path.c_str());
        if (!deleted) {
            XLOG(LogLevelError, L"DeleteFiles", L"Cannot delete %s: error %u\n", path.c_str(),
                 static_cast<unsigned>(error));
            // One failure doesn't end the run: the remaining entries are still tried, and the
            // result reports it.
            allDeleted = false;
        }
    });
    return listed && allDeleted;
}

bool HoldsKeptInventories(const std::wstring& users)
{
    std::vector<std::wstring> names;
    if (!ListSubfolders(users, names))
        return false;
    for (const std::wstring& user : names) {
        bool kept = false;
        ForEachEntry(users + user + L"\\*V.zip", [&kept](const WIN32_FIND_DATAW& entry) {
            // The filter lets folders with further attributes through, so the bit is tested here:
            // a folder whose name ends in "V.zip" is no kept inventory.
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                kept = true;
        });
        if (kept)
            return true;
    }
    return false;
}
