/*
 * Compares paths through upper-cased copies. PathInsideFolder ends the folder in a separator
 * first, so "D:\Out" becomes "D:\OUT\", which "D:\Out2\a" doesn't begin with.
 */
#include "Base/PathCase.h"

#include <windows.h>

std::wstring FoldPathCase(const std::wstring& path)
{
    std::wstring folded = path;
    if (!folded.empty())
        CharUpperBuffW(&folded[0], static_cast<DWORD>(folded.size()));
    return folded;
}

bool PathInsideFolder(const std::wstring& path, const std::wstring& folder)
{
    if (folder.empty())
        return false;
    std::wstring prefix = FoldPathCase(folder);
    if (prefix.back() != L'\\')
        prefix += L'\\';
    const std::wstring folded = FoldPathCase(path);
    return folded.size() > prefix.size() && folded.compare(0, prefix.size(), prefix) == 0;
}
