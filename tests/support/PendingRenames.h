#pragma once
#include <string>
#include <vector>

// The file renames the Wine prefix carries out when its wineserver next starts
// (PendingFileRenameOperations). Tests that register some remove them again, so no later start
// moves their files.

// The value's strings in order: source, target, source, target...
std::vector<std::wstring> PendingRenameStrings();
// Takes every pair whose source or target lies below `folder` (its drive letter aside) out of the
// value.
void RemovePendingRenamesUnder(const std::wstring& folder);
// Appends the pair (each string as it is registered, "\\??\\..." or another form) to the value.
void AddPendingRename(const std::wstring& source, const std::wstring& target);
