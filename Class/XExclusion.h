#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The rules that decide which directories and files a backup leaves out: 64 built-in rules for
// system files, caches and temporary folders, then the user's own rules, kept in "Excludes.cfg" in
// the working directory. The scanner matches each directory once (MatchDirectory) and then asks
// about each of its files (MatchFile).
//
// A rule is (directory pattern, file pattern, kept file, hidden) at one index of the parallel
// tables below; only indices below `count` are in use, and the tables always hold kMaxRules
// entries, so every index below kMaxRules is valid to read.
// Whether a directory pattern matches a path, by the table's rules (case folding of the pattern's
// upper-case letters, "X\*" also matching X, paths more than 2 characters shorter never matched).
bool ExclusionPatternMatches(const std::wstring& pattern, const std::wstring& path);

class XExclusion {
public:
    static constexpr int32_t kMaxRules = 1000;
    static constexpr int32_t kBuiltInRules = 64;

    XExclusion();
    XExclusion(const XExclusion&) = delete;
    XExclusion& operator=(const XExclusion&) = delete;

    // Appends the user rules of "Excludes.cfg"; 1 when the file was read, else 0 (the rules in
    // the table stay as they were).
    int load();
    // Writes the user rules to "Excludes.cfg"; the previous file stays when the new one can't be
    // written whole. True when the new file is in place.
    bool save();

    // Appends a user rule (a non-empty directory pattern gets a final "*") and saves. False for a
    // pair already in the table, a full table or a pattern the file could not hold ("|", line
    // breaks).
    bool add(const std::wstring& directoryPattern, const std::wstring& filePattern);
    // Removes the first user rule with exactly these patterns and saves; false when none has them,
    // or when "Excludes.cfg" could not be written (the table then stays as it was).
    bool remove(const std::wstring& directoryPattern, const std::wstring& filePattern);
    // Replaces the user rule at `index` (kept file empty, not hidden) and saves; false for an index
    // that is not a user rule in use or a pattern the file could not hold.
    bool set(int32_t index, const std::wstring& directoryPattern, const std::wstring& filePattern);

    // Finds the rules whose directory pattern matches `directory`; gives their number.
    int32_t MatchDirectory(const std::wstring& directory);
    // Whether a file of the directory last given to MatchDirectory is excluded.
    bool MatchFile(const std::wstring& fileName);
    // Whether rule `index` matches `directory` (as MatchDirectory decides it), without changing the
    // matched rules.
    bool MatchRule(const std::wstring& directory, int32_t index) const;

    std::vector<std::wstring> directoryPatterns;
    std::vector<std::wstring> filePatterns;
    // A file name the rule never excludes (empty: none).
    std::vector<std::wstring> keptFiles;
    // 1 for the built-in rules, which the exclusions panel does not list.
    std::vector<uint8_t> hidden;
    int32_t count = 0;
    int32_t firstUserRule = kBuiltInRules;
    std::vector<int32_t> matchedRules;
    int32_t matchedCount = 0;
    // Set when a matched rule excludes every file of the last directory.
    uint8_t wholeDirectory = 0;
    int32_t excludedFiles = 0;
    const char* archivePassword;

private:
    // The number of rules in use, never beyond the tables even if `count` was set wrongly.
    int32_t InUse() const;
    // Matches rule `index` against `directory`; `whole` tells whether the match leaves no file of
    // the directory to look at.
    bool MatchDirectoryRule(const std::wstring& directory, int32_t index, bool& whole) const;
    void SetRule(int32_t index, const std::wstring& directoryPattern, const std::wstring& filePattern,
                 const std::wstring& keptFile, uint8_t hiddenRule);
};
