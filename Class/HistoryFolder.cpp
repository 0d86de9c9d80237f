#include "Class/HistoryFolder.h"

#include "Class/XLog.h"
#include "Base/AdminOnlyAccess.h"
#include "Base/ScopedHandle.h"

#include <windows.h>

#include <vector>

namespace {

// The folder's own path, without the trailing separator the environment's names carry.
std::wstring WithoutSeparator(std::wstring folder)
{
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

bool MakeProtectedFolder(const std::wstring& folder)
{
    SECURITY_ATTRIBUTES attributes = AdminOnlyFolderAttributes(folder);
    // Never a folder with the parent's list in its place.
    if (attributes.lpSecurityDescriptor == nullptr) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    return CreateDirectoryW(folder.c_str(), &attributes) != FALSE;
}

// Copies one file's bytes into a new file at `to`, made with the protected list of its own (where
// the file system keeps no inheritance, as under Wine, the folder's list would not reach it), and
// the source's times and attributes after them.
bool CopyFileAnew(const std::wstring& from, const std::wstring& to, const WIN32_FIND_DATAW& entry)
{
    ScopedHandle source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source)
        return false;
    SECURITY_ATTRIBUTES attributes = AdminOnlyAttributes(to);
    if (attributes.lpSecurityDescriptor == nullptr) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    ScopedHandle target(CreateFileW(to.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    if (!target)
        return false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return false;
        if (got == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(target.Get(), buffer.data(), got, &written, nullptr) || written != got)
            return false;
    }
    if (!SetFileTime(target.Get(), &entry.ftCreationTime, &entry.ftLastAccessTime, &entry.ftLastWriteTime) ||
        !FlushFileBuffers(target.Get()) || !target.Close())
        return false;
    const DWORD kept = entry.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    return kept == 0 || SetFileAttributesW(to.c_str(), kept) != FALSE;
}

// Writes everything in `from` anew into the existing folder `to`, each file and folder made with
// the protected list.
bool CopyTreeAnew(const std::wstring& from, const std::wstring& to)
{
    WIN32_FIND_DATAW entry;
    ScopedFindHandle find(FindFirstFileW((from + L"\\*").c_str(), &entry));
    if (!find)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring source = from + L"\\" + name;
        const std::wstring target = to + L"\\" + name;
        // A link is not the program's to copy: whoever could write the open folder may have put
        // one there to reach what the program (an administrator) can read.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            continue;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (!MakeProtectedFolder(target) || !CopyTreeAnew(source, target))
                return false;
        } else if (!CopyFileAnew(source, target, entry)) {
            return false;
        }
    } while (FindNextFileW(find.Get(), &entry));
    return GetLastError() == ERROR_NO_MORE_FILES;
}

// Removes a folder and everything in it; what can't be removed stays. A link is removed itself,
// never entered: an ordinary account that could write the open folder may have linked it to what
// only an administrator, as the program runs, may delete.
void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    {
        ScopedFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
        if (find) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring path = folder + L"\\" + name;
                if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                        RemoveDirectoryW(path.c_str());
                    else
                        DeleteFileW(path.c_str());
                } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    RemoveTree(path);
                } else {
                    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
                        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(find.Get(), &entry));
        }
    }
    RemoveDirectoryW(folder.c_str());
}

// Beside the folder while it is made anew: the protected copy, and the open folder once moved aside.
std::wstring CopyName(const std::wstring& folder)
{
    return folder + L".protected";
}

std::wstring AsideName(const std::wstring& folder)
{
    return folder + L".open";
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What a start-up stopped part way left. Stopped between the two moves below: the folder's name is
// free, the whole protected copy beside it and the open folder aside; the exchange is finished (or,
// without the copy, the open folder put back), so that no history seems lost. Stopped before or
// after them: a part of a copy, or the open folder already replaced, which would stay readable;
// both go.
void FinishInterruptedExchange(const std::wstring& folder)
{
    const std::wstring copy = CopyName(folder);
    const std::wstring aside = AsideName(folder);
    if (Exists(folder)) {
        RemoveTree(copy);
        RemoveTree(aside);
        return;
    }
    if (!Exists(aside))
        return;
    if (Exists(copy) && MoveFileExW(copy.c_str(), folder.c_str(), 0)) {
        RemoveTree(aside);
        XLOG(LogLevelConfig, L"KeepHistoryFolder", L"%s: an interrupted protection was finished\n", folder.c_str());
        return;
    }
    MoveFileExW(aside.c_str(), folder.c_str(), 0);
}

// Makes the open folder anew under the protected list: the whole copy is made beside it first, and
// only then does it take the folder's place; the open one is removed after. Whatever fails before
// the exchange leaves the folder as it was; a stop between the two moves is finished at the next
// start-up.
bool ProtectOpenFolder(const std::wstring& folder)
{
    const std::wstring fresh = CopyName(folder);
    const std::wstring aside = AsideName(folder);
    // What an interrupted start-up left beside the folder (a part of a copy, or the open folder
    // once the exchange was done) goes first: the open one would stay readable.
    RemoveTree(fresh);
    RemoveTree(aside);
    if (Exists(fresh) || Exists(aside)) {
        XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot protect %s\nError: %s or %s can't be removed\n",
             folder.c_str(), fresh.c_str(), aside.c_str());
        return false;
    }
    if (!MakeProtectedFolder(fresh)) {
        XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot make %s\nError: %d\n", fresh.c_str(),
             static_cast<int>(GetLastError()));
        return false;
    }
    if (!CopyTreeAnew(folder, fresh)) {
        XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot copy %s\nError: %d\n", folder.c_str(),
             static_cast<int>(GetLastError()));
        RemoveTree(fresh);
        return false;
    }
    if (!MoveFileExW(folder.c_str(), aside.c_str(), 0)) {
        XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot move %s aside\nError: %d\n", folder.c_str(),
             static_cast<int>(GetLastError()));
        RemoveTree(fresh);
        return false;
    }
    if (!MoveFileExW(fresh.c_str(), folder.c_str(), 0)) {
        const DWORD error = GetLastError();
        MoveFileExW(aside.c_str(), folder.c_str(), 0);
        XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot move %s into place\nError: %d\n", fresh.c_str(),
             static_cast<int>(error));
        RemoveTree(fresh);
        return false;
    }
    RemoveTree(aside);
    return true;
}

} // namespace

bool KeepHistoryFolder(const std::wstring& path)
{
    const std::wstring folder = WithoutSeparator(path);
    if (folder.empty())
        return false;
    FinishInterruptedExchange(folder);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (MakeProtectedFolder(folder) || GetLastError() == ERROR_ALREADY_EXISTS)
            return true;
        XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot make %s\nError: %d\n", folder.c_str(),
             static_cast<int>(GetLastError()));
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        XLOG(LogLevelError, L"KeepHistoryFolder", L"Cannot make %s\nError: a file holds its name\n", folder.c_str());
        return false;
    }
    if (!GrantsOrdinaryAccounts(folder))
        return true;
    if (ProtectOpenFolder(folder))
        XLOG(LogLevelConfig, L"KeepHistoryFolder",
             L"%s was open to other accounts: it is now kept for the administrators\n", folder.c_str());
    else
        XLOG(LogLevelError, L"KeepHistoryFolder", L"%s keeps an access list that lets other accounts read it\n",
             folder.c_str());
    return true;
}
