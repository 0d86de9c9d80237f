#pragma once
#include <string>

// Paths as the file system compares them: names that differ only in case name one file.
// Pure functions; any thread.

// `path` in one case (upper), for comparing and as a key.
std::wstring FoldPathCase(const std::wstring& path);

// Whether `path` lies inside `folder` (below it, not the folder itself), ignoring case; `folder`
// may end in "\" or not. A sibling whose name only begins like the folder ("D:\Out2" for "D:\Out")
// is not inside it.
bool PathInsideFolder(const std::wstring& path, const std::wstring& folder);
