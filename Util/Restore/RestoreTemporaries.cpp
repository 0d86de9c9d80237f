/*
 * Names the restore's temporary files, recognizes them later and deletes those no longer needed. A
 * temporary that Windows is still to move into place at the next start is listed as a source in
 * the registry's pending renames and must stay. Both collecting functions, one for a job's new
 * files and one for a folder, end in the RemoveSpentTemporaries that takes paths, which reads the
 * registry list once and checks each path against it.
 */
#include "Util/Restore/RestoreTemporaries.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Base/PathCase.h"
#include "Base/ScopedHandle.h"
#include "Base/RegistryKey.h"
#include "Util/Restore/RestoreTargetPaths.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

namespace {

// In upper case, because they are compared with names that FoldPathCase has folded.
constexpr const wchar_t kPrefix[] = L"~ORVEL-";
constexpr const wchar_t kSuffix[] = L".PART";
constexpr const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The drive letter ("C:\") on which the volume `volume` ("\\?\Volume{...}\") is mounted; empty when
// it has none.
std::wstring DriveOfVolume(const std::wstring& volume)
{
    DWORD needed = 0;
    std::vector<wchar_t> names(MAX_PATH + 2, L'\0');
    if (!GetVolumePathNamesForVolumeNameW(volume.c_str(), names.data(), static_cast<DWORD>(names.size() - 2),
                                          &needed)) {
        // Only a buffer that is too small is worth a second try, with the size Windows reported.
        // The two extra zeros in both buffers make sure the loop below finds the end of the list.
        if (GetLastError() != ERROR_MORE_DATA || needed == 0)
            return std::wstring();
        names.assign(needed + 2, L'\0');
        if (!GetVolumePathNamesForVolumeNameW(volume.c_str(), names.data(), needed, &needed))
            return std::wstring();
    }
    for (const wchar_t* name = names.data(); *name != L'\0'; name += std::wcslen(name) + 1) {
        // A volume can also be mounted in folders; only a three-character name such as "C:\" is a
        // drive root.
        if (std::wcslen(name) == 3 && name[1] == L':' && name[2] == L'\\')
            return name;
    }
    return std::wstring();
}

std::wstring NameOf(const std::wstring& path)
{
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool Delete(const std::wstring& path, const wchar_t* function)
{
    // A copy that carried the record's attributes may be read-only.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(path.c_str())) {
        XLOG(LogLevelError, function, L"Error Deleting spent temporary %s\nError: %d\n", path.c_str(),
             static_cast<int>(GetLastError()));
        return false;
    }
    XLOG(LogLevelError, function, L"Deleted spent temporary %s\n", path.c_str());
    return true;
}

} // namespace

std::wstring RestoreTemporaryName(unsigned long processId, unsigned long serial)
{
    // Both numbers are written in hexadecimal: process 6700 and serial 3 give
    // "~orvel-1a2c-3.part". Two 32-bit values make at most 29 characters, well within the buffer.
    wchar_t name[64];
    std::swprintf(name, 64, L"~orvel-%lx-%lx.part", processId, serial);
    return name;
}

bool IsRestoreTemporaryName(const std::wstring& name)
{
    const std::wstring folded = FoldPathCase(name);
    const size_t prefix = std::wcslen(kPrefix), suffix = std::wcslen(kSuffix);
    // Strictly longer, so at least one character stands between prefix and suffix: "~orvel-.part"
    // is not taken for a temporary.
    return folded.size() > prefix + suffix && folded.compare(0, prefix, kPrefix) == 0 &&
           folded.compare(folded.size() - suffix, suffix, kSuffix) == 0;
}

std::wstring PendingRenameKey(const std::wstring& path)
{
    std::wstring key = path;
    for (const wchar_t* prefix : {L"\\??\\", L"\\\\?\\", L"\\\\.\\"}) {
        if (key.compare(0, std::wcslen(prefix), prefix) == 0) {
            key.erase(0, std::wcslen(prefix));
            break;
        }
    }
    const std::wstring folded = FoldPathCase(key);
    const size_t volumeEnd = folded.find(L"}\\");
    if (folded.compare(0, 7, L"VOLUME{") != 0 || volumeEnd == std::wstring::npos)
        return folded;
    // The position was found in the folded text and is used in the unfolded one, which relies on
    // folding keeping the length. The 2 takes in "}\", since the volume lookup needs the closing
    // backslash.
    const std::wstring drive = DriveOfVolume(L"\\\\?\\" + key.substr(0, volumeEnd + 2));
    return drive.empty() ? folded : FoldPathCase(drive) + folded.substr(volumeEnd + 2);
}

// Fills the set with the sources of the pending renames. A missing value means that none are
// pending, which is success with an empty set. After false the set is empty as well, so the caller
// must not go on to ask Contains.
bool PendingRenameSources::Read(const wchar_t* function)
{
    sources_.clear();
    ScopedRegKey key;
    LONG result = key.Open(HKEY_LOCAL_MACHINE, kSessionManager, KEY_QUERY_VALUE);
    DWORD size = 0;
    if (result == ERROR_SUCCESS)
        result = RegQueryValueExW(key.Get(), L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size);
    if (result == ERROR_FILE_NOT_FOUND)
        return true;
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 2, L'\0');
    if (result == ERROR_SUCCESS)
        result = RegQueryValueExW(key.Get(), L"PendingFileRenameOperations", nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(text.data()), &size);
    if (result != ERROR_SUCCESS) {
        XLOG(LogLevelError, function, L"The pending file renames can't be read: Error %d\n", static_cast<int>(result));
        return false;
    }
    // Pairs of strings, source then target; the text ends with two zeros (kept by the padding).
    const size_t length = std::min(size / sizeof(wchar_t), text.size() - 2);
    bool source = true;
    // An empty string ends the list only in a source's place; as a target it stands for a deletion
    // at the next start. In "a", "", "b", "c", "" the sources are a and b, and the last string
    // ends the loop.
    for (size_t at = 0; at < length;) {
        const std::wstring one(text.data() + at);
        if (one.empty() && source)
            break;
        if (source)
            sources_.insert(PendingRenameKey(one));
        source = !source;
        at += one.size() + 1;
    }
    return true;
}

bool PendingRenameSources::Contains(const std::wstring& path) const
{
    return sources_.count(PendingRenameKey(path)) != 0;
}

void RemoveSpentTemporaries(const std::vector<std::wstring>& paths, const wchar_t* function)
{
    std::vector<std::wstring> spent;
    for (const std::wstring& path : paths)
        if (IsRestoreTemporaryName(NameOf(path)))
            spent.push_back(path);
    if (spent.empty())
        return;
    PendingRenameSources pending;
    // When the list can't be read, nothing is deleted: one of the files might be the only copy of
    // a replacement still to come.
    if (!pending.Read(function))
        return;
    for (const std::wstring& path : spent) {
        if (pending.Contains(path))
            XLOG(LogLevelError, function, L"Kept temporary %s: it replaces its file at the next start\n", path.c_str());
        else
            Delete(path, function);
    }
}

void RemoveSpentTemporaries(const XInventory& job, const wchar_t* function)
{
    std::vector<std::wstring> paths;
    std::wstring path;
    // The name is tested before the path is built, so the tree is climbed only for temporaries.
    // Files that get no target path are passed over.
    for (const XFile* file : job.newFiles)
        if (file != nullptr && file->name != nullptr && IsRestoreTemporaryName(XWString(file->name)) &&
            RestoreTargetPath(job, file, path))
            paths.push_back(path);
    RemoveSpentTemporaries(paths, function);
}

void RemoveSpentTemporariesIn(const std::wstring& folder, const wchar_t* function)
{
    std::wstring base = folder;
    if (!base.empty() && base.back() != L'\\')
        base += L'\\';
    std::vector<std::wstring> paths;
    // The inner block closes the search before the files it found are deleted. The pattern is only
    // a first choice, as Windows may match short names too; IsRestoreTemporaryName tests each name
    // again. Subfolders are not entered.
    WIN32_FIND_DATAW found = {};
    {
        const ScopedFindHandle search(FindFirstFileW((base + L"~orvel-*.part").c_str(), &found));
        if (!search.Valid())
            return;
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                paths.push_back(base + found.cFileName);
        } while (FindNextFileW(search.Get(), &found));
    }
    RemoveSpentTemporaries(paths, function);
}
