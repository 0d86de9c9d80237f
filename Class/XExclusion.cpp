#include "Class/XExclusion.h"

#include "Class/ConfigArchive.h"
#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Base/SEException.h"
#include "Base/TextConvert.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <exception>

namespace {

struct BuiltInRule {
    const wchar_t* directory;
    const wchar_t* file;
    const wchar_t* kept;
};

// The spellings are kept as they have always been ("ROAMINGS", "Temp", "Chkdsk", the final "\"
// of "_RESTORE*\"): changing one would change what existing installations back up.
const BuiltInRule kBuiltIn[XExclusion::kBuiltInRules] = {
    {L"*:", L"pagefile.sys", L""}, // 0
    {L"*:", L"hiberfil.sys", L""}, // 1
    {L"*:\\WINDOWS", L"*.DMP", L""}, // 2
    {L"*:\\WINDOWS\\ASSEMBLY\\NATIVEIMAGES*", L"*.*", L""}, // 3
    {L"*:\\WINDOWS\\INF", L"*.PNF", L""}, // 4
    {L"*:\\WINDOWS\\PREFETCH", L"*.*", L""}, // 5
    {L"*:\\$RECYCLE.BIN\\*", L"*.*", L"desktop.ini"}, // 6
    {L"*:\\RECYCLER\\*", L"*.*", L""}, // 7
    {L"*:\\REPAIR", L"software", L""}, // 8
    {L"*:\\WINDOWS\\REPAIR", L"system", L""}, // 9
    {L"*:\\WINDOWS\\REPAIR", L"SECURITY", L""}, // 10
    {L"*:\\WINDOWS\\REPAIR", L"SAM", L""}, // 11
    {L"*:\\WINDOWS\\REPAIR", L"default", L""}, // 12
    {L"*:\\WINDOWS\\REPAIR", L"ntuser.dat", L""}, // 13
    {L"*\\SYSTEM VOLUME INFORMATION\\*", L"{*}{*}", L""}, // 14
    {L"*:\\DOCUMENTS AND SETTINGS\\*\\LOCAL SETTINGS\\TEMP\\*", L"*.*", L""}, // 15
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\MICROSOFT\\WINDOWS\\EXPLORER\\*", L"*.*", L""}, // 16
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\TEMP\\*", L"*.*", L""}, // 17
    {L"*:\\WINDOWS\\TEMP\\*", L"*.*", L""}, // 18
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\MICROSOFT\\WINDOWS\\TEMPORARY INTERNET FILES\\*", L"*.*", L""}, // 19
    {L"*:\\DOCUMENTS AND SETTINGS\\*\\COOKIES\\*", L"*.*", L""}, // 20
    {L"*:\\DOCUMENTS AND SETTINGS\\*\\LOCAL SETTINGS\\HISTORY\\*", L"*.*", L""}, // 21
    {L"*:\\DOCUMENTS AND SETTINGS\\*\\LOCAL SETTINGS\\TEMPORARY INTERNET FILES\\*", L"*.*", L""}, // 22
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\MICROSOFT\\WINDOWS\\HISTORY\\*", L"*.*", L""}, // 23
    {L"*:\\PROGRAM FILES\\ORVEL\\ORVEL BACKUP\\*", L"*.zip", L""}, // 24
    {L"*", L"*.tmp", L""}, // 25
    {L"*", L"*.TMP", L""}, // 26
    {L"*:\\DOCUMENTS AND SETTINGS\\*\\LOCAL SETTINGS\\APPLICATION DATA\\MOZILLA\\FIREFOX\\*", L"*.*",
     L"Bookmarks.html"}, // 27
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\MOZILLA\\FIREFOX\\PROFILES\\*", L"*.*", L""}, // 28
    {L"*:\\USERS\\*\\APPDATA\\ROAMINGS\\MOZILLA\\FIREFOX\\PROFILES\\*", L"*.*", L""}, // 29
    {L"*:\\PROGRAMDATA\\MICROSOFT\\SEARCH\\*", L"*.*", L""}, // 30
    {L"*:\\PROGRAMDATA\\MICROSOFT\\WINDOWS DEFENDER\\SUPPORT\\*", L"*.*", L""}, // 31
    {L"*:\\USERS\\*\\APPDATA\\ROAMING\\MACROMEDIA\\FLASH PLAYER\\*", L"*.*", L""}, // 32
    {L"*:\\WINDOWS\\SERVICEPROFILES\\NETWORKSERVICE\\APPDATA\\LOCAL\\Temp\\*", L"*.*", L""}, // 33
    {L"*:\\WINDOWS\\SOFTWAREDISTRIBUTION\\DOWNLOAD\\*", L"*.*", L""}, // 34
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\GOOGLE\\CHROME\\USER DATA\\DEFAULT\\CACHE\\*", L"*.*", L""}, // 35
    {L"*:\\PROGRAMDATA\\AVG8\\*", L"*.*", L""}, // 36
    {L"*:\\USERS\\*\\APPDATA\\ROAMING\\MICROSOFT\\WINDOWS\\COOKIES\\*", L"*.*", L""}, // 37
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\MICROSOFT\\TERMINAL SERVER CLIENT\\*", L"*.*", L""}, // 38
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\MICROSOFT\\WINDOWS LIVE CONTACTS\\*", L"*.tmp", L""}, // 39
    {L"*:\\PROGRAMDATA\\MICROSOFT\\RAC\\*", L"*.*", L""}, // 40
    {L"*\\SYSTEM VOLUME INFORMATION", L"MountPointManagerRemoteDatabase", L""}, // 41
    {L"*\\SYSTEM VOLUME INFORMATION", L"Syscache.*", L""}, // 42
    {L"*\\SYSTEM VOLUME INFORMATION", L"tracking.log", L""}, // 43
    {L"*\\SYSTEM VOLUME INFORMATION\\Chkdsk\\*", L"*.*", L""}, // 44
    {L"*\\SYSTEM VOLUME INFORMATION\\SPP\\*", L"*.*", L""}, // 45
    {L"*\\SYSTEM VOLUME INFORMATION\\*", L"*{*}", L""}, // 46
    {L"*:\\DOCUMENTS AND SETTINGS\\*\\APPLICATION DATA\\SYMANTEC\\*", L"*.*", L""}, // 47
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\SYMANTEC\\*", L"*.*", L""}, // 48
    {L"*:\\PROGRAM FILES\\ORVEL\\ORVEL BACKUP\\TEMP\\*", L"*.*", L""}, // 49
    {L"*:\\PROGRAM FILES\\ORVEL\\ORVEL BACKUP\\*", L"*.log", L""}, // 50
    {L"*:\\VUVOZAVI\\*", L"*.*", L""}, // 51
    {L"*:\\PROGRAMDATA\\NORTON\\*\\NORTON\\QBACKUP\\*", L"*.*", L""}, // 52
    {L"*:\\SYSTEM VOLUME INFORMATION\\_RESTORE*\\", L"*.*", L""}, // 53
    {L"*:\\SYSTEM VOLUME INFORMATION\\*", L"*.*", L""}, // 54
    {L"*:\\USERS\\*", L"index.dat", L""}, // 55
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\GOOGLE\\CHROME\\USER DATA\\DEFAULT\\CACHE\\*", L"*", L""}, // 56
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\GOOGLE\\CHROME\\USER DATA\\DEFAULT\\*", L"Histor*", L""}, // 57
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\GOOGLE\\CHROME\\USER DATA\\DEFAULT\\*", L"Thumb*", L""}, // 58
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\GOOGLE\\CHROME\\USER DATA\\DEFAULT\\MEDIA CACHE\\*", L"*", L""}, // 59
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\GOOGLE\\CHROME\\USER DATA\\DEFAULT\\LOCAL STORAGE\\*", L"*", L""}, // 60
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\MICROSOFT\\WINDOWS LIVE CONTACTS\\*", L"*", L""}, // 61
    {L"*:\\USERS\\*\\APPDATA\\LOCAL\\MICROSOFT\\WINDOWS SIDEBAR\\CACHE\\*", L"*", L""}, // 62
    {L"*:\\USERS\\*\\APPDATA\\LOCALLOW\\MICROSOFT\\CRYPTNETURLCACHE\\*", L"*", L""}, // 63
};

// The whole text of "Excludes.cfg" (two bytes per character) must stay below this, and the
// archive too: the load reads no more than kConfigLargeReadLimit bytes, so a larger archive
// would be cut and then lost.
constexpr size_t kTextByteLimit = kConfigLargeReadLimit;
constexpr uint32_t kArchiveRoom = static_cast<uint32_t>(kConfigLargeReadLimit);
// A rule's line in the file, "<directory>|<file>|<hidden>|<kept>\n", at most.
constexpr size_t kLineLimit = 5000;
// No archive a save writes is this small (the headers of its one member alone take more), so such
// a file is a leftover, not rules.
constexpr uint64_t kIgnoredFileSize = 99;

const wchar_t kHeader[] = L"<EXCLUDESINFO>";

// Upper-case pattern letters A-Z also take their lower-case form; path letters are not folded.
bool DirectoryCharMatches(wchar_t pattern, wchar_t path)
{
    return pattern == path || (pattern >= L'A' && pattern <= L'Z' && path == pattern - L'A' + L'a');
}

bool FileCharMatches(wchar_t pattern, wchar_t name)
{
    return pattern == name;
}

// "*" takes any run of characters (backslashes too). When a later character fails, the most
// recent "*" takes one more character and the match goes on from there; earlier stars never need
// to move, since the latest one can take whatever they would have taken.
template <typename CharMatches>
bool WildcardMatch(const wchar_t* pattern, size_t patternLength, const std::wstring& text, CharMatches matches)
{
    size_t p = 0;
    size_t t = 0;
    size_t starPattern = std::wstring::npos;
    size_t starText = 0;
    while (t < text.size()) {
        if (p < patternLength && pattern[p] == L'*') {
            starPattern = p++;
            starText = t;
        } else if (p < patternLength && matches(pattern[p], text[t])) {
            ++p;
            ++t;
        } else if (starPattern != std::wstring::npos) {
            p = starPattern + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < patternLength && pattern[p] == L'*')
        ++p;
    return p == patternLength;
}

bool EndsWith(const std::wstring& text, const wchar_t* tail)
{
    const size_t length = std::wcslen(tail);
    return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

// A directory pattern "X\*" matches X itself as well as everything below it.
bool DirectoryPatternMatches(const std::wstring& pattern, const std::wstring& path)
{
    if (WildcardMatch(pattern.data(), pattern.size(), path, DirectoryCharMatches))
        return true;
    return EndsWith(pattern, L"\\*") &&
           WildcardMatch(pattern.data(), pattern.size() - 2, path, DirectoryCharMatches);
}

// The file's fields separate at "|", lines at line feeds and the text ends at a zero character; a
// pattern holding any of them would be read back as different rules.
bool Storable(const std::wstring& text)
{
    return text.find_first_of(std::wstring(L"|\n\0", 3)) == std::wstring::npos;
}

// Splits at every "|", keeping empty fields so each field stays in its place.
std::vector<std::wstring> Fields(const std::wstring& line)
{
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
        const size_t bar = line.find(L'|', start);
        fields.push_back(line.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
        if (bar == std::wstring::npos)
            return fields;
        start = bar + 1;
    }
}

// The member's bytes as UTF-16LE text, up to the first zero character; an odd last byte is no
// character and is dropped.
std::wstring MemberText(const std::string& bytes)
{
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty())
        std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos)
        text.resize(end);
    return text;
}

// The file's size; false when it can't be asked.
bool FileSize(const std::wstring& path, uint64_t& size)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

// The file's path, or empty when the working directory can't be told: "\Excludes.cfg" alone would
// name the root of the current drive.
std::wstring ExcludesPath(const wchar_t* function)
{
    const std::wstring folder = WorkingDirectory();
    if (folder.empty()) {
        XLOG(LogLevelError, function, L"The working directory is unknown; Excludes.cfg is not used\n");
        return std::wstring();
    }
    return folder + L"\\Excludes.cfg";
}

} // namespace

XExclusion::XExclusion()
    : directoryPatterns(kMaxRules), filePatterns(kMaxRules), keptFiles(kMaxRules), hidden(kMaxRules, 0),
      matchedRules(kMaxRules, 0), archivePassword(kArchivePassword)
{
    for (int32_t i = 0; i < kBuiltInRules; ++i)
        SetRule(i, kBuiltIn[i].directory, kBuiltIn[i].file, kBuiltIn[i].kept, 1);
    count = kBuiltInRules;
    firstUserRule = kBuiltInRules;
    load();
}

int32_t XExclusion::InUse() const
{
    return std::clamp<int32_t>(count, 0, kMaxRules);
}

void XExclusion::SetRule(int32_t index, const std::wstring& directoryPattern, const std::wstring& filePattern,
                         const std::wstring& keptFile, uint8_t hiddenRule)
{
    directoryPatterns[index] = directoryPattern;
    filePatterns[index] = filePattern;
    keptFiles[index] = keptFile;
    hidden[index] = hiddenRule;
}

int XExclusion::load()
{
    const std::wstring path = ExcludesPath(L"XExclusion::load");
    if (path.empty())
        return 0;
    ConfigRead read;
    try {
        read = ReadConfigArchive(path, kConfigLargeReadLimit, archivePassword);
    } catch (const WinException& e) {
        const wchar_t* text = e.text != nullptr ? e.text : L"";
        XLOG(LogLevelError, L"XExclusion::load", L"Windows Exception %s\n", text);
        const std::wstring message = std::wstring(text) + L", Error " + std::to_wstring(static_cast<int>(e.error));
        MessageBoxW(nullptr, message.c_str(), L"Exception", MB_OK | MB_ICONERROR);
        return 0;
    } catch (const std::exception& e) {
        XLOG(LogLevelError, L"XExclusion::load", L"Exception %s\n", ToWide(e.what()).c_str());
        MessageBoxW(nullptr, L"Unknown", L"Exception", MB_OK | MB_ICONERROR);
        return 0;
    } catch (...) {
        XLOG(LogLevelError, L"XExclusion::load", L"Exception %s\n", L"Unknown");
        MessageBoxW(nullptr, L"Unknown", L"Exception", MB_OK | MB_ICONERROR);
        return 0;
    }
    switch (read.outcome) {
    case ConfigOutcome::Missing:
        XLOG(LogLevelConfig, L"XExclusion::load", L"Excludes File does not exist.\n");
        return 0;
    case ConfigOutcome::Unopenable:
        XLOG(LogLevelConfig, L"XExclusion::load", L"Could not open file.\n");
        return 0;
    case ConfigOutcome::Corrupt:
    case ConfigOutcome::Text:
        break;
    }
    uint64_t size = 0;
    if (FileSize(path, size) && size <= kIgnoredFileSize)
        return 0;
    if (read.outcome == ConfigOutcome::Corrupt) {
        XLOG(LogLevelConfig, L"XExclusion::load", L"Excludes File was corrupt reseting to defaults.\n");
        return 0;
    }

    std::vector<std::wstring> lines;
    Tokenize(MemberText(read.bytes), lines, L"\n");
    if (lines.empty()) {
        XLOG(LogLevelError, L"XExclusion::load", L"Wrong number of Expected Tokens Read %i\n", 0);
        return 0;
    }
    if (lines[0] != kHeader)
        return 0;
    for (size_t line = 1; line < lines.size(); ++line) {
        if (count >= kMaxRules) {
            XLOG(LogLevelError, L"XExclusion::load",
                 L"Excludes File holds more rules than the table's %i places; %i lines are ignored\n",
                 static_cast<int>(kMaxRules), static_cast<int>(lines.size() - line));
            break;
        }
        // A line without both patterns still takes its place (as an empty rule that matches
        // nothing and is not saved again), so the rules after it keep their indices.
        const int32_t index = std::max(count, 0);
        SetRule(index, L"", L"", L"", 0);
        const std::vector<std::wstring> fields = Fields(lines[line]);
        if (fields.size() >= 2) {
            directoryPatterns[index] = fields[0];
            filePatterns[index] = fields[1];
        }
        if (fields.size() >= 3)
            hidden[index] = std::wcstol(fields[2].c_str(), nullptr, 10) != 0 ? 1 : 0;
        if (fields.size() >= 4)
            keptFiles[index] = fields[3];
        count = index + 1;
    }
    XLOG(LogLevelConfig, L"XExclusion::load", L"Exclusions Loaded\n");
    return 1;
}

bool XExclusion::save()
{
    const std::wstring path = ExcludesPath(L"XExclusion::save");
    if (path.empty())
        return false;
    std::wstring text = kHeader;
    text += L"\n";
    for (int32_t i = std::max<int32_t>(firstUserRule, 0); i < InUse(); ++i) {
        if (directoryPatterns[i].empty() || filePatterns[i].empty())
            continue;
        const std::wstring line = directoryPatterns[i] + L"|" + filePatterns[i] + L"|" +
                                  std::to_wstring(static_cast<int>(hidden[i])) + L"|" + keptFiles[i] + L"\n";
        // Cutting the line would break it into different rules; leaving it out keeps the rest.
        if (line.size() > kLineLimit) {
            XLOG(LogLevelError, L"XExclusion::save", L"Rule %i is longer than %i characters and is not saved\n",
                 static_cast<int>(i), static_cast<int>(kLineLimit));
            continue;
        }
        text += line;
    }
    // The envelope refuses a text at or over the limit before touching the file, and replaces the
    // file only once the new one is written whole.
    return WriteConfigArchive(path, text.data(), text.size() * sizeof(wchar_t), kTextByteLimit, kArchiveRoom,
                              archivePassword);
}

bool XExclusion::add(const std::wstring& directoryPattern, const std::wstring& filePattern)
{
    std::wstring directory = directoryPattern;
    if (!directory.empty() && directory.back() != L'*')
        directory += L'*';
    if (!Storable(directory) || !Storable(filePattern)) {
        XLOG(LogLevelError, L"XExclusion::add", L"Not added: a pattern holds \"|\" or a line break\n");
        return false;
    }
    for (int32_t i = 0; i < InUse(); ++i) {
        if (directoryPatterns[i] == directory && filePatterns[i] == filePattern)
            return false;
    }
    if (InUse() >= kMaxRules) {
        XLOG(LogLevelError, L"XExclusion::add", L"Not added: the table holds %i rules already\n",
             static_cast<int>(kMaxRules));
        return false;
    }
    const int32_t index = InUse();
    SetRule(index, directory, filePattern, L"", 0);
    count = index + 1;
    save();
    return true;
}

bool XExclusion::remove(const std::wstring& directoryPattern, const std::wstring& filePattern)
{
    const int32_t used = InUse();
    // Only the user's rules: the built-in ones are not the user's to remove.
    for (int32_t i = std::max<int32_t>(firstUserRule, 0); i < used; ++i) {
        if (directoryPatterns[i] != directoryPattern || filePatterns[i] != filePattern)
            continue;
        // A rule that "Excludes.cfg" still holds must stay in the table too: the user would see it
        // gone while the next start brings it back.
        const auto directories = directoryPatterns;
        const auto files = filePatterns;
        const auto kept = keptFiles;
        const auto hiddenRules = hidden;
        const int32_t countBefore = count;
        for (int32_t j = i; j + 1 < used; ++j) {
            directoryPatterns[j] = std::move(directoryPatterns[j + 1]);
            filePatterns[j] = std::move(filePatterns[j + 1]);
            keptFiles[j] = std::move(keptFiles[j + 1]);
            hidden[j] = hidden[j + 1];
        }
        SetRule(used - 1, L"", L"", L"", 0);
        count = used - 1;
        // The matched indices point at rules that have moved.
        matchedCount = 0;
        wholeDirectory = 0;
        if (save())
            return true;
        directoryPatterns = directories;
        filePatterns = files;
        keptFiles = kept;
        hidden = hiddenRules;
        count = countBefore;
        return false;
    }
    return false;
}

bool XExclusion::set(int32_t index, const std::wstring& directoryPattern, const std::wstring& filePattern)
{
    if (index < std::max<int32_t>(firstUserRule, 0) || index >= InUse()) {
        XLOG(LogLevelError, L"XExclusion::set", L"No user rule %i to change\n", static_cast<int>(index));
        return false;
    }
    if (!Storable(directoryPattern) || !Storable(filePattern)) {
        XLOG(LogLevelError, L"XExclusion::set", L"Not changed: a pattern holds \"|\" or a line break\n");
        return false;
    }
    SetRule(index, directoryPattern, filePattern, L"", 0);
    save();
    return true;
}

bool ExclusionPatternMatches(const std::wstring& pattern, const std::wstring& path)
{
    return path.size() + 2 >= pattern.size() && DirectoryPatternMatches(pattern, path);
}

bool XExclusion::MatchDirectoryRule(const std::wstring& directory, int32_t index, bool& whole) const
{
    whole = false;
    if (index < 0 || index >= InUse())
        return false;
    const std::wstring& pattern = directoryPatterns[index];
    // Shorter paths are not tried: "X\*" matching X is the shortest match a pattern is meant for.
    if (directory.size() + 2 < pattern.size())
        return false;
    if (!DirectoryPatternMatches(pattern, directory))
        return false;
    const std::wstring& file = filePatterns[index];
    whole = !pattern.empty() && pattern.back() == L'*' && (file == L"*" || file == L"*.*");
    return true;
}

bool XExclusion::MatchRule(const std::wstring& directory, int32_t index) const
{
    bool whole = false;
    return MatchDirectoryRule(directory, index, whole);
}

int32_t XExclusion::MatchDirectory(const std::wstring& directory)
{
    matchedCount = 0;
    wholeDirectory = 0;
    for (int32_t i = 0; i < InUse(); ++i) {
        bool whole = false;
        if (!MatchDirectoryRule(directory, i, whole))
            continue;
        matchedRules[matchedCount++] = i;
        if (whole)
            wholeDirectory = 1;
    }
    return matchedCount;
}

bool XExclusion::MatchFile(const std::wstring& fileName)
{
    const int32_t matched = std::clamp<int32_t>(matchedCount, 0, kMaxRules);
    auto rule = [&](int32_t j) { return matchedRules[j]; };
    auto valid = [&](int32_t index) { return index >= 0 && index < InUse(); };
    for (int32_t j = 0; j < matched; ++j) {
        const int32_t index = rule(j);
        if (valid(index) && !keptFiles[index].empty() && keptFiles[index] == fileName)
            return false;
    }
    bool excluded = wholeDirectory != 0;
    for (int32_t j = 0; j < matched && !excluded; ++j) {
        const int32_t index = rule(j);
        if (!valid(index))
            continue;
        const std::wstring& pattern = filePatterns[index];
        // "*X" is a wildcard over the whole name: "*.tmp" takes names ending in ".tmp", never a
        // user's "report.tmp.docx" or "page template.tmpl".
        excluded = pattern == L"*" || pattern == L"*.*" || pattern == fileName ||
                   WildcardMatch(pattern.data(), pattern.size(), fileName, FileCharMatches);
    }
    if (excluded)
        ++excludedFiles;
    return excluded;
}
