/*
 * Merges the listings of several history folders into one list of backups, with a flag for each
 * folder that holds the file.
 */
#include "Forms/Pages/BackupList.h"

#include "Base/QuietErrors.h"
#include "Class/RepFolders.h"

#include <windows.h>

#include <map>

namespace {

std::wstring WithBackslash(std::wstring folder)
{
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    return folder;
}

} // namespace

void BuildBackupList(std::vector<BackupListEntry>& list, const std::vector<std::wstring>& folders)
{
    // No system message box for a drive that isn't ready; the process's error mode is put back.
    const QuietErrors quiet;
    list.clear();
    // The map drops duplicate names and supplies the sorted order that callers rely on for the
    // newest backup.
    std::map<std::wstring, std::vector<bool>> found;
    for (size_t j = 0; j < folders.size(); ++j) {
        ForEachEntry(WithBackslash(folders[j]) + L"*V.zip", [&](const WIN32_FIND_DATAW& entry) {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                return;
            std::vector<bool>& flags = found[entry.cFileName];
            // Sizing again for a name already found keeps its flags: a file in the first and third
            // of three folders ends as true, false, true.
            flags.resize(folders.size(), false);
            flags[j] = true;
        });
    }
    list.reserve(found.size());
    for (auto& [name, flags] : found)
        list.push_back({name, std::move(flags)});
}
