#include "Class/RepKey.h"

#include "Class/ConfigArchive.h"
#include "Class/XLog.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

std::string CreateRepKey(const std::wstring& folder)
{
    const std::wstring path = folder + L"\\RepKey.cfg";
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME time = {};
    SystemTimeToFileTime(&now, &time);
    const int key = static_cast<int>(time.dwLowDateTime);
    char text[64];
    std::snprintf(text, sizeof(text), "<REPKEY>\n<%i>\n", key);
    // A key that isn't in the file would be invented anew at every call (and with it a new history
    // folder at every login): without a written file there is no key.
    if (!WriteConfigArchive(path, text, std::strlen(text), kConfigLargeReadLimit, kOptionsArchiveRoom,
                            kArchivePassword)) {
        XLOG(LogLevelError, L"GetRepKey", L"Could not write %s\n", path.c_str());
        return {};
    }
    char keyText[16];
    std::snprintf(keyText, sizeof(keyText), "%i", key);
    return keyText;
}

std::string GetRepKey(const std::wstring& folder)
{
    const std::wstring path = folder + L"\\RepKey.cfg";
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        XLOG(LogLevelConfig, L"GetRepKey", L"RepKey File does not exist. Creating\n");
        return CreateRepKey(folder);
    }
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) {
        XLOG(LogLevelConfig, L"GetRepKey", L"Could not open file.\n");
        return {};
    }
    if (info.nFileSizeHigh == 0 && info.nFileSizeLow < 10)
        return {};
    const ConfigRead read = ReadConfigArchive(path, kConfigLargeReadLimit, kArchivePassword);
    if (read.outcome == ConfigOutcome::Unopenable || read.outcome == ConfigOutcome::Missing) {
        XLOG(LogLevelConfig, L"GetRepKey", L"Could not open file.\n");
        return {};
    }
    if (read.outcome == ConfigOutcome::Corrupt) {
        XLOG(LogLevelConfig, L"GetRepKey", L"REPKEY File was corrupt reseting to defaults.\n");
        return CreateRepKey(folder);
    }
    const std::vector<std::string> lines = ConfigLines(read.text);
    if (lines.empty()) {
        XLOG(LogLevelError, L"GetRepKey", L"Wrong number of Expected Tokens Read %i\n", 0);
        return {};
    }
    if (lines[0] != "<REPKEY>" || lines.size() < 2)
        return {};
    XLOG(LogLevelConfig, L"GetRepKey", L"RepKey Loaded\n");
    return ConfigValue(lines[1]);
}
