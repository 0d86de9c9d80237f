/*
 * Picks an inventory archive by listing the current destination's history folder for "*V.zip" and
 * taking the greatest name. LoadNewestInventory accepts only a name that is also present in the
 * history folder of each of the user's repositories, then loads it into the shared g_Inventory.
 * FindNewestInventory looks at the current folder alone and returns the bare name without loading
 * anything.
 */
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XUser.h"
#include "Base/ScopedHandle.h"

#include <windows.h>

#include <stdexcept>
#include <vector>

namespace {

// The validated inventories ("*V.zip") of a folder, folders named like them left out.
std::vector<std::wstring> ValidatedInventories(const std::wstring& folder, bool& skippedOnly)
{
    std::vector<std::wstring> names;
    skippedOnly = false;
    bool matched = false;
    // Keeps a drive that is not ready from raising a system dialog during the search. The mode
    // belongs to the whole process, so the previous one is put back below.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    WIN32_FIND_DATAW found;
    ScopedFindHandle find(FindFirstFileW((folder + L"*V.zip").c_str(), &found));
    if (find.Valid()) {
        do {
            matched = true;
            const std::wstring name = found.cFileName;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || name == L"." || name == L"..")
                continue;
            names.push_back(name);
        } while (FindNextFileW(find.Get(), &found));
    }
    SetErrorMode(previous);
    skippedOnly = matched && names.empty();
    return names;
}

const std::wstring& CurrentHistoryFolder()
{
    // With two folders, an index of 2 or -1 throws here instead of reading outside the list.
    const int32_t current = g_Environment.currentDestination;
    if (current < 0 || static_cast<size_t>(current) >= g_Environment.historyFolders.size())
        throw std::out_of_range("current destination outside the history folders");
    return g_Environment.historyFolders[static_cast<size_t>(current)];
}

} // namespace

bool LoadNewestInventory()
{
    bool skippedOnly = false;
    const std::vector<std::wstring> names = ValidatedInventories(CurrentHistoryFolder(), skippedOnly);
    // The newest is the greatest name (account name and start time), whatever order the folder
    // was listed in.
    std::wstring newest;
    for (const std::wstring& name : names) {
        bool everywhere = true;
        for (size_t i = 0; i < g_User.repositories.size() && everywhere; ++i) {
            // A repository without a history folder at its index counts as lacking the file, so no
            // name passes then.
            const std::wstring folder = i < g_Environment.historyFolders.size() ? g_Environment.historyFolders[i] : L"";
            everywhere = !folder.empty() && GetFileAttributesW((folder + name).c_str()) != INVALID_FILE_ATTRIBUTES;
        }
        if (everywhere && name > newest)
            newest = name;
    }
    // Created before the early return, so g_Inventory is set even when nothing was found to load.
    if (g_Inventory.load() == nullptr)
        g_Inventory = new XInventory();
    if (newest.empty())
        return false;
    return g_Inventory.load()->FLoadB(newest);
}

std::wstring FindNewestInventory()
{
    if (g_Environment.historyFolders.empty())
        return {};
    const std::wstring& folder = CurrentHistoryFolder();
    if (folder.size() < 3)
        return {};
    bool skippedOnly = false;
    std::wstring newest;
    for (const std::wstring& name : ValidatedInventories(folder, skippedOnly)) {
        if (name > newest)
            newest = name;
    }
    return newest;
}
