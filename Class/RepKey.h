#pragma once
#include <string>

// The key of a local repository, kept in "RepKey.cfg" of its "VUVOZAVI" folder: read, created
// when missing, replaced when the file is not an archive. Empty when there is no usable key.
std::string GetRepKey(const std::wstring& folder);
// Makes a new key and writes the file; empty when the file could not be written.
std::string CreateRepKey(const std::wstring& folder);
