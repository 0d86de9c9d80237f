#include "Forms/Pages/BackupList.h"

#include "Util/Base/RepFolders.h"

#include <windows.h>

#include <map>

namespace {

// Keeps the process's error mode for the object's life at "fail critical errors" and puts back the
// mode it found.
class CriticalErrorsQuiet {
public:
    CriticalErrorsQuiet() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
    ~CriticalErrorsQuiet() { SetErrorMode(previous_); }
    CriticalErrorsQuiet(const CriticalErrorsQuiet&) = delete;
    CriticalErrorsQuiet& operator=(const CriticalErrorsQuiet&) = delete;

private:
    UINT previous_;
};

std::wstring WithBackslash(std::wstring folder)
{
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    return folder;
}

} // namespace

void BuildBackupList(std::vector<BackupListEntry>& list, const std::vector<std::wstring>& folders)
{
    CriticalErrorsQuiet quiet;
    list.clear();
    std::map<std::wstring, std::vector<bool>> found;
    for (size_t j = 0; j < folders.size(); ++j) {
        ForEachEntry(WithBackslash(folders[j]) + L"*V.zip", [&](const WIN32_FIND_DATAW& entry) {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                return;
            std::vector<bool>& flags = found[entry.cFileName];
            flags.resize(folders.size(), false);
            flags[j] = true;
        });
    }
    list.reserve(found.size());
    for (auto& [name, flags] : found)
        list.push_back({name, std::move(flags)});
}
