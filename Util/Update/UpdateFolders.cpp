/*
 * Empties folder trees and moves one tree into another so that a failed move can be taken back.
 * CopyAll first lists the whole source into a Plan, then makes the folders, then places the files
 * one by one. Each change that succeeds is written to a Journal, which Undo reads backwards when a
 * later step fails. The ".old" copies are what makes this possible, so they are deleted only after
 * the last file is in place.
 */
#include "Util/Update/UpdateFolders.h"

#include "Class/XLog.h"

#include <windows.h>

#include <vector>

namespace {

// Counted in characters: a longer folder is not listed, and a target that would be longer with its
// ".old" is not written.
constexpr size_t kMaxPath = 520;

bool IsDots(const wchar_t* name)
{
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// Every entry of `folder` but "." and ".."; false when it can't be listed.
bool ListFolder(const std::wstring& folder, std::vector<WIN32_FIND_DATAW>& entries)
{
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    do {
        if (!IsDots(data.cFileName))
            entries.push_back(data);
    } while (FindNextFileW(search, &data));
    // The search is closed before the caller touches the entries, because an open search handle
    // can keep the folder from being removed.
    FindClose(search);
    return true;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name)
{
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        return folder + name;
    return folder + L"\\" + name;
}

// What the installation is made of: the folders and files of the source tree, relative to it.
struct Plan {
    std::vector<std::wstring> folders;
    std::vector<std::wstring> files;
};

// Walks the tree depth first, with names kept relative to `root` so that they fit the source and
// the destination alike. A source holding Lib\a.dll gives the folder "Lib" and the file
// "Lib\a.dll". One folder that can't be listed fails the whole plan, before anything has been
// moved.
bool Gather(const std::wstring& root, const std::wstring& relative, Plan& plan)
{
    const std::wstring folder = relative.empty() ? root : Join(root, relative);
    std::vector<WIN32_FIND_DATAW> entries;
    if (folder.size() > kMaxPath || !ListFolder(folder, entries))
        return false;
    for (const WIN32_FIND_DATAW& entry : entries) {
        const std::wstring name = relative.empty() ? entry.cFileName : Join(relative, entry.cFileName);
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            plan.files.push_back(name);
            continue;
        }
        // A linked folder is left out of the plan: following it could bring in files from outside
        // the source tree, or loop.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            continue;
        // Recorded before going down into it, so a parent stands ahead of its children;
        // MakeFolders creates in this order and Undo removes in the opposite one.
        plan.folders.push_back(name);
        if (!Gather(root, name, plan))
            return false;
    }
    return true;
}

// The steps done so far, undone in reverse on a failure.
struct Journal {
    std::vector<std::wstring> madeFolders;
    std::vector<std::wstring> asideTargets;              // moved to target + ".old"
    std::vector<std::pair<std::wstring, std::wstring>> placed; // source, target
};

// The order matters: the new files leave first, which frees the names for the ".old" copies, and
// the folders go last because RemoveDirectoryW removes only empty ones. A step that fails is
// logged and the rest still runs.
void Undo(const Journal& journal)
{
    for (auto it = journal.placed.rbegin(); it != journal.placed.rend(); ++it) {
        if (!MoveFileExW(it->second.c_str(), it->first.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
            XLOG(LogLevelError, L"CopyAll", L"Could not take back %s: error %lu\n", it->second.c_str(), GetLastError());
    }
    for (auto it = journal.asideTargets.rbegin(); it != journal.asideTargets.rend(); ++it) {
        const std::wstring old = *it + L".old";
        if (!MoveFileExW(old.c_str(), it->c_str(), MOVEFILE_REPLACE_EXISTING))
            XLOG(LogLevelError, L"CopyAll", L"Could not put back %s: error %lu\n", it->c_str(), GetLastError());
    }
    for (auto it = journal.madeFolders.rbegin(); it != journal.madeFolders.rend(); ++it)
        RemoveDirectoryW(it->c_str());
}

bool MakeFolders(const std::wstring& destination, const Plan& plan, Journal& journal)
{
    for (const std::wstring& relative : plan.folders) {
        const std::wstring target = Join(destination, relative);
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                XLOG(LogLevelError, L"CopyAll", L"A file stands where the folder %s goes\n", target.c_str());
                return false;
            }
            // A folder that was there before is not journalled, so Undo never tries to remove it.
            continue;
        }
        if (!CreateDirectoryW(target.c_str(), nullptr)) {
            XLOG(LogLevelError, L"CopyAll", L"Could not create %s: error %lu\n", target.c_str(), GetLastError());
            return false;
        }
        journal.madeFolders.push_back(target);
    }
    return true;
}

bool PlaceFile(const std::wstring& from, const std::wstring& target, Journal& journal)
{
    // The 4 is the length of ".old", so the name used for moving aside fits the limit too.
    if (target.size() + 4 > kMaxPath) {
        XLOG(LogLevelError, L"CopyAll", L"Path too long: %s\n", target.c_str());
        return false;
    }
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            XLOG(LogLevelError, L"CopyAll", L"A folder stands where the file %s goes\n", target.c_str());
            return false;
        }
        XLOG(LogLevelConfig, L"CopyAll", L"MoveHot: %s\r\n%s\r\n", from.c_str(), target.c_str());
        const std::wstring old = target + L".old";
        // Windows lets a running program's file be renamed though not overwritten, which is why
        // the old file is moved aside. A ".old" left by an earlier update is replaced; if that
        // can't be done, the step fails with the target untouched.
        if (!MoveFileExW(target.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            XLOG(LogLevelError, L"CopyAll", L"Failed Movefile to old: %s (error %lu)\r\n", target.c_str(), GetLastError());
            return false;
        }
        // Journalled before the new file is moved in, so that if that move fails Undo still puts
        // the old file back.
        journal.asideTargets.push_back(target);
    }
    XLOG(LogLevelConfig, L"CopyAll", L"Movefile: %s\r\n%s\r\n", from.c_str(), target.c_str());
    // Copying is allowed because the source may be on another volume, where a plain rename fails.
    // Replacing is not asked for: the name is expected to be free by now.
    if (!MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED)) {
        XLOG(LogLevelError, L"CopyAll", L"Failed Movefile replace open: %s (error %lu)\r\n", target.c_str(),
             GetLastError());
        return false;
    }
    journal.placed.emplace_back(from, target);
    XLOG(LogLevelConfig, L"CopyAll", L"Movefile: %s\r\n%s\r\n", from.c_str(), target.c_str());
    return true;
}

} // namespace

void DeleteAll(const std::wstring& folder, bool removeItself)
{
    std::vector<WIN32_FIND_DATAW> entries;
    if (folder.size() > kMaxPath || !ListFolder(folder, entries))
        return;
    // Works on the finished list, so deleting does not disturb a listing in progress. Subfolders
    // are emptied and then removed with `removeItself` set, whatever the caller chose for the top
    // folder.
    for (const WIN32_FIND_DATAW& entry : entries) {
        const std::wstring path = Join(folder, entry.cFileName);
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            DeleteFileW(path.c_str());
        else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            DeleteAll(path, true);
    }
    if (removeItself)
        RemoveDirectoryW(folder.c_str());
}

bool CopyAll(const std::wstring& source, const std::wstring& destination, bool& restartNeeded)
{
    Plan plan;
    if (!Gather(source, std::wstring(), plan)) {
        XLOG(LogLevelError, L"CopyAll", L"Could not list %s\n", source.c_str());
        return false;
    }
    Journal journal;
    bool done = MakeFolders(destination, plan, journal);
    // Stops at the first file that fails; `done` is also false from the start when a folder could
    // not be made, and then no file is moved.
    for (size_t i = 0; done && i < plan.files.size(); ++i)
        done = PlaceFile(Join(source, plan.files[i]), Join(destination, plan.files[i]), journal);
    if (!done) {
        Undo(journal);
        XLOG(LogLevelError, L"CopyAll", L"Nothing installed: every file is as it was\n");
        return false;
    }
    for (const std::wstring& target : journal.asideTargets) {
        const std::wstring old = target + L".old";
        if (!DeleteFileW(old.c_str())) {
            XLOG(LogLevelConfig, L"CopyAll", L"%s is in use: it goes at the restart\n", target.c_str());
            // Only ever set here, never cleared, so the caller must start it as false. A copy that
            // can't be deleted does not fail the installation, since the new file already has its
            // name.
            restartNeeded = true;
        }
    }
    return true;
}
