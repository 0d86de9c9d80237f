#pragma once
#include <string>
#include <vector>

// File helpers of the tests, on the Windows side of Wine.

std::wstring CurrentDirectory();

// A fresh, empty folder below the current directory (an earlier one of the same name is removed).
std::wstring MakeScratchDir(const std::wstring& name);

void RemoveTree(const std::wstring& path);

// Whole file contents; the file may be open for writing elsewhere. Empty when it can't be read.
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool FileExists(const std::wstring& path);

// Names in `folder` matching `pattern` (files and folders), sorted.
std::vector<std::wstring> ListNames(const std::wstring& folder, const std::wstring& pattern = L"*");

// A drive letter with no drive behind it now ("Q:"), from the end of the alphabet: the cases that
// need one can't name a fixed letter, since a program killed by its time limit leaves the letters
// it showed defined for the rest of the run.
std::wstring UnusedDriveLetter();

// Splits text at CR LF.
std::vector<std::string> SplitCrLf(const std::string& text);

// Changes the current directory for its lifetime.
class CurrentDirectoryScope {
public:
    explicit CurrentDirectoryScope(const std::wstring& directory);
    ~CurrentDirectoryScope();
    CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
    CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;

private:
    std::wstring previous_;
};
