#pragma once
#include <string>

// Removing what the program (an administrator) no longer needs without ever reaching through a
// link. Windows shows every link in a folder's listing (FILE_ATTRIBUTE_REPARSE_POINT) and removes a
// link itself when asked to delete it. Wine does neither: a Unix link to a file lists as a plain
// file, and DeleteFileW on such a link deletes the file it names, RemoveDirectoryW on a link to a
// folder removes that folder when it is empty (measured with Wine 8). So where the platform can't
// tell a link from a file, nothing is removed at all and the call says so.

// Whether a folder's listing shows every link as one, so that a removal can leave what links name
// alone. False under Wine.
bool ListingsShowEveryLink();

// Removes `folder` and everything in it: a link at its name or inside it is removed as the link it
// is, never entered. Each folder stays open without delete sharing while its entries go, so no one
// can rename it away and put a link in its place meanwhile. What can't be removed stays. True when
// nothing is left; otherwise false with the system's error of the first failure
// (ERROR_NOT_SUPPORTED, with nothing touched, where the platform can't tell links). Any thread.
bool RemoveTreeNoLinks(const std::wstring& folder);
