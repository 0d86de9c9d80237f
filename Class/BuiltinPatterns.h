#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The scanner's fixed table of directory rules, matched beside the exclusion table wherever that
// is matched. A match is recorded (rule numbers and whether all files are meant) and changes
// nothing: the folders it names, the registry hives' among them, are backed up all the same.
struct BuiltinPatternTable {
    BuiltinPatternTable();

    // Records which rules match `directory`; gives their number.
    int32_t Match(const std::wstring& directory);

    std::vector<std::wstring> directoryPatterns;
    std::vector<std::wstring> filePatterns;
    std::vector<int32_t> matchedRules;
    uint8_t wholeDirectory = 0;
};
