#include "Class/TempFolder.h"

#include "Base/AdminOnlyAccess.h"
#include "Base/HandleRename.h"
#include "Base/ScopedHandle.h"
#include "Class/XLog.h"
#include "Platform/LinkSafeRemoval.h"

#include <windows.h>

#include <vector>

namespace {

std::wstring WithoutSeparator(std::wstring folder)
{
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

bool IsLink(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsFolder(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeProtected(const std::wstring& folder)
{
    SECURITY_ATTRIBUTES attributes = AdminOnlyFolderAttributes(folder);
    if (attributes.lpSecurityDescriptor == nullptr) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    return CreateDirectoryW(folder.c_str(), &attributes) != FALSE;
}

// FAT and exFAT keep no access lists: every folder there reads as open to all, and making one
// anew would change nothing.
bool VolumeKeepsAccessLists(const std::wstring& folder)
{
    std::vector<wchar_t> root(folder.size() + 2);
    DWORD flags = 0;
    if (!GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size())) ||
        !GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return true;
    return (flags & FILE_PERSISTENT_ACLS) != 0;
}

// A link or a file at the folder's name goes as the link or file it is, where the platform removes
// links themselves; elsewhere (Wine) a removal could reach what a link names, and the name stays
// unusable.
bool ClearName(const std::wstring& folder, DWORD attributes)
{
    const wchar_t* what = IsLink(attributes) ? L"a link" : L"a file";
    if (!ListingsShowEveryLink()) {
        XLOG(LogLevelError, L"KeepTempFolder", L"%s is %s, which can't be removed safely here: it is not used\n",
             folder.c_str(), what);
        return false;
    }
    const BOOL removed = IsFolder(attributes) ? RemoveDirectoryW(folder.c_str()) : DeleteFileW(folder.c_str());
    if (!removed) {
        XLOG(LogLevelError, L"KeepTempFolder", L"%s is %s that can't be removed: it is not used\nError: %d\n",
             folder.c_str(), what, static_cast<int>(GetLastError()));
        return false;
    }
    XLOG(LogLevelConfig, L"KeepTempFolder", L"%s was %s: it is made anew\n", folder.c_str(), what);
    return true;
}

// A name beside the folder that no earlier start left.
std::wstring AsideName(const std::wstring& folder)
{
    return folder + L".old-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
}

// The open folder is moved aside through a handle held without delete sharing, and only while it is
// held is its name checked for a link: no one can put a link at the name between the check and the
// move (a move by name would move what a link names under Wine).
bool SetAside(const std::wstring& folder, std::wstring& aside)
{
    ScopedHandle held(CreateFileW(folder.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    if (!held)
        return false;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || IsLink(attributes) || !IsFolder(attributes)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return false;
    }
    aside = AsideName(folder);
    return MoveOntoFreeName(held.Get(), aside);
}

// An open folder (an earlier copy's, made with the working folder's list) can't be narrowed where
// it stands (Wine keeps only a list given at creation): it is set aside and made anew. What it held
// was only on its way; it is removed where the platform can do so without reaching through a link,
// and otherwise left as it was, said in the log.
bool ProtectOpenFolder(const std::wstring& folder)
{
    std::wstring aside;
    if (!SetAside(folder, aside)) {
        XLOG(LogLevelError, L"KeepTempFolder", L"%s lets other accounts in and can't be set aside\nError: %d\n",
             folder.c_str(), static_cast<int>(GetLastError()));
        return false;
    }
    if (!MakeProtected(folder)) {
        const DWORD error = GetLastError();
        MoveFileExW(aside.c_str(), folder.c_str(), 0);
        XLOG(LogLevelError, L"KeepTempFolder", L"Cannot make %s\nError: %d\n", folder.c_str(), static_cast<int>(error));
        return false;
    }
    XLOG(LogLevelConfig, L"KeepTempFolder", L"%s was open to other accounts: it is now kept for the administrators\n",
         folder.c_str());
    if (!RemoveTreeNoLinks(aside))
        XLOG(LogLevelError, L"KeepTempFolder", L"The earlier %s stays as %s\nError: %d\n", folder.c_str(),
             aside.c_str(), static_cast<int>(GetLastError()));
    return true;
}

} // namespace

bool KeepTempFolder(const std::wstring& path)
{
    const std::wstring folder = WithoutSeparator(path);
    if (folder.empty())
        return false;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (!IsLink(attributes) && IsFolder(attributes))
            return !GrantsOrdinaryAccounts(folder) || !VolumeKeepsAccessLists(folder) || ProtectOpenFolder(folder);
        if (!ClearName(folder, attributes))
            return false;
    }
    if (MakeProtected(folder))
        return true;
    XLOG(LogLevelError, L"KeepTempFolder", L"Cannot make %s\nError: %d\n", folder.c_str(),
         static_cast<int>(GetLastError()));
    return false;
}
