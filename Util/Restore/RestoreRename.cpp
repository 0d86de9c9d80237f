/*
 * Frees a path for a restore by renaming what is there. OrvelRename looks at the path, then tries
 * the names NumberedName builds, from 1 upwards, until a move succeeds or fails for a reason other
 * than a taken name. No lock is held between look and move, so the result of the move decides, not
 * the look.
 */
#include "Util/Restore/RestoreRename.h"

#include "Class/XLog.h"
#include "Class/XTreeLookup.h"

#include <windows.h>

#include <climits>

namespace {

enum class Presence { Missing, Present, Unknown };

// Only the two "not found" errors count as Missing. Another error, such as access denied, says
// nothing about the file, so it becomes Unknown and OrvelRename refuses to call the path free.
Presence Look(const std::wstring& path, DWORD& error)
{
    error = 0;
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return Presence::Present;
    error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Presence::Missing : Presence::Unknown;
}

bool MoveFailed(const std::wstring& path, DWORD error)
{
    XLOG(LogLevelError, L"OrvelRename", L"Error moving SR file %s\nError: %d\n", path.c_str(), static_cast<int>(error));
    return false;
}

} // namespace

std::wstring NumberedName(const std::wstring& path, int number)
{
    // With number 2, "C:\a.b\note.txt" becomes "C:\a.b\note.ORVEL.2.txt", and "C:\a.b\note"
    // becomes "C:\a.b\note.ORVEL.2", because its last dot lies before the last backslash.
    const size_t slash = path.rfind(L'\\');
    const size_t nameStart = slash == std::wstring::npos ? 0 : slash;
    const size_t dot = path.rfind(L'.');
    const size_t split = dot != std::wstring::npos && dot > nameStart ? dot : path.size();
    return path.substr(0, split) + L".ORVEL." + std::to_wstring(number) + path.substr(split);
}

bool OrvelRename(const std::wstring& path)
{
    DWORD error = 0;
    const Presence presence = Look(path, error);
    if (presence == Presence::Missing)
        return true;
    if (presence == Presence::Unknown)
        return MoveFailed(path, error);
    for (int number = 1; number < INT_MAX; ++number) {
        const std::wstring candidate = NumberedName(path, number);
        if (candidate.size() > kMaxPathChars)
            return MoveFailed(path, ERROR_FILENAME_EXCED_RANGE);
        if (Look(candidate, error) != Presence::Missing)
            continue;
        // No replacement flag: a name taken since the look fails the move instead of being lost.
        if (MoveFileExW(path.c_str(), candidate.c_str(), MOVEFILE_COPY_ALLOWED))
            return true;
        // Read at once: the Look below makes its own system call and would overwrite the thread's
        // last error.
        const DWORD moveError = GetLastError();
        if (moveError == ERROR_ALREADY_EXISTS || moveError == ERROR_FILE_EXISTS)
            continue;
        // Gone meanwhile (moved by another thread): the path is free all the same.
        if (Look(path, error) == Presence::Missing)
            return true;
        return MoveFailed(path, moveError);
    }
    return MoveFailed(path, ERROR_FILE_EXISTS);
}
