/*
 * Fills two parallel lists once, then tests a directory against each directory pattern in turn.
 * File patterns are not compared with file names here; they only help decide whether a rule means
 * the whole directory.
 */
#include "Class/BuiltinPatterns.h"

#include "Class/XExclusion.h"

BuiltinPatternTable::BuiltinPatternTable()
{
    static const wchar_t* const rules[][2] = {
        {L"*:\\WINDOWS\\SERVICEPROFILES\\LOCALSERVICE\\APPDATA\\LOCAL", L"*.dat"},
        {L"*:\\WINDOWS\\SYSTEM32\\WINEVT\\LOGS", L"*.*"},
        {L"*:\\USERS\\*\\APPDATA\\LOCAL\\MICROSOFT\\MESSENGER\\*\\SHARINGMETADATA\\WORKING\\*", L"*.*"},
        {L"*:\\WINDOWS\\SYSTEM32\\WDI\\LOGFILES", L"*.*"},
        {L"*:\\WINDOWS\\INF", L"*.*"},
        {L"*:\\WINDOWS\\SYSTEM32\\CONFIG\\TXR", L"*.*"},
        {L"*:\\WINDOWS\\SERVICEPROFILES\\NETWORKSERVICE", L"*.*"},
        {L"*:\\WINDOWS\\SYSTEM32\\CONFIG", L"*.*"},
    };
    for (const auto& rule : rules) {
        directoryPatterns.push_back(rule[0]);
        filePatterns.push_back(rule[1]);
    }
}

int32_t BuiltinPatternTable::Match(const std::wstring& directory)
{
    // Each call replaces the previous result, so read it before the next call and don't share one
    // table between threads without a lock.
    matchedRules.clear();
    wholeDirectory = 0;
    for (size_t i = 0; i < directoryPatterns.size(); ++i) {
        if (!ExclusionPatternMatches(directoryPatterns[i], directory))
            continue;
        matchedRules.push_back(static_cast<int32_t>(i));
        const std::wstring& pattern = directoryPatterns[i];
        // Of the rules above, only index 2 ends in `*` and sets this; index 4, ending in INF, is
        // recorded without it despite its `*.*`.
        if (!pattern.empty() && pattern.back() == L'*' && (filePatterns[i] == L"*" || filePatterns[i] == L"*.*"))
            wholeDirectory = 1;
    }
    return static_cast<int32_t>(matchedRules.size());
}
