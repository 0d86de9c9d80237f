#include "Class/HistoryLeftovers.h"

#include "Class/XLog.h"
#include "Base/LinkSafeRemoval.h"

#include <windows.h>

namespace {

// Removes a leftover beside the folder; logs what stays.
bool RemoveLeftover(const std::wstring& path)
{
    if (RemoveNoLinks(path))
        return true;
    XLOG(LogLevelError, L"KeepHistoryFolder", L"%s can't be removed: it is left as it is\nError: %lu\n",
         path.c_str(), static_cast<unsigned long>(GetLastError()));
    return false;
}

} // namespace

bool ClearExchangeLeftovers(const std::wstring& folder)
{
    const std::wstring copy = folder + L".protected";
    const std::wstring aside = folder + L".open";
    if (!IsListed(folder) && IsListed(aside)) {
        if (MoveFolderNoLink(copy, folder)) {
            XLOG(LogLevelConfig, L"KeepHistoryFolder", L"%s: an interrupted protection was finished\n",
                 folder.c_str());
        } else if (MoveFolderNoLink(aside, folder)) {
            XLOG(LogLevelConfig, L"KeepHistoryFolder", L"%s: an interrupted protection was undone\n",
                 folder.c_str());
        }
    }
    // Both removed whatever the first fails: each left one is logged.
    const bool copyGone = RemoveLeftover(copy);
    const bool asideGone = RemoveLeftover(aside);
    return copyGone && asideGone;
}
