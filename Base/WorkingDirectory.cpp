#include "Base/WorkingDirectory.h"

#include <windows.h>

std::wstring WorkingDirectory()
{
    // Sized from the system's answer: a working folder may be longer than MAX_PATH.
    std::wstring result;
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    while (needed != 0) {
        result.assign(needed, L'\0');
        const DWORD length = GetCurrentDirectoryW(needed, &result[0]);
        if (length < needed) {
            result.resize(length);
            break;
        }
        needed = length; // the folder changed between the two calls
    }
    if (needed == 0)
        result.clear();
    // A drive root comes back as "C:\"; the folders are built as W + "\...".
    if (!result.empty() && result.back() == L'\\')
        result.pop_back();
    return result;
}
