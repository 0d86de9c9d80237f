/*
 * Finds a repository's key in RepKey.cfg, or makes one from the clock. Reading goes through
 * ReadKeyFile, which sorts what it meets into four outcomes and writes nothing itself. JudgeRepKey
 * answers a missing or corrupt file with CreateRepKey, while ReadRepKey only logs those two. An
 * unusable file is left alone by both and gives an empty key. Nothing is kept between calls: the
 * file is read again each time.
 */
#include "Class/RepKey.h"

#include "Class/ConfigArchive.h"
#include "Class/XLog.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

// The key is the low 32 bits of the local time counted in 100-nanosecond units, printed as a
// signed number, so it may be negative: 0x80000000 becomes -2147483648.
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
    // The longest key, -2147483648, takes 11 characters and the terminator, which fits in 16.
    char keyText[16];
    std::snprintf(keyText, sizeof(keyText), "%i", key);
    return keyText;
}

namespace {

enum class KeyFile { Read, Missing, Corrupt, Unusable };

// Ten retries 100 ms apart follow the first read, so a file that stays locked costs eleven reads
// and about a second of waiting.
constexpr int kUnopenableRetries = 10;
constexpr DWORD kUnopenableRetryMs = 100;

// The key the file holds; writes nothing.
KeyFile ReadKeyFile(const std::wstring& path, std::string& key)
{
    key.clear();
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info))
        return KeyFile::Missing;
    // A file under 10 bytes is unusable rather than corrupt, so JudgeRepKey doesn't replace it.
    // The high part must be 0 too, or a file of exactly 4 GB, whose low part is 0, would count as
    // short.
    if (info.nFileSizeHigh == 0 && info.nFileSizeLow < 10)
        return KeyFile::Unusable;
    ConfigRead read = ReadConfigArchive(path, kConfigLargeReadLimit, kArchivePassword);
    // A file another program holds open for a moment (a copy, a scan) is read again shortly after,
    // rather than judged unusable for the whole job.
    for (int attempt = 0; attempt < kUnopenableRetries && read.outcome == ConfigOutcome::Unopenable; ++attempt) {
        Sleep(kUnopenableRetryMs);
        read = ReadConfigArchive(path, kConfigLargeReadLimit, kArchivePassword);
    }
    // Missing here means that the file went away after its attributes were read. It counts as
    // unusable, so no new key is made for it.
    if (read.outcome == ConfigOutcome::Unopenable || read.outcome == ConfigOutcome::Missing) {
        XLOG(LogLevelConfig, L"GetRepKey", L"Could not open file.\n");
        return KeyFile::Unusable;
    }
    if (read.outcome == ConfigOutcome::Corrupt)
        return KeyFile::Corrupt;
    const std::vector<std::string> lines = ConfigLines(read.text);
    if (lines.empty()) {
        XLOG(LogLevelError, L"GetRepKey", L"Wrong number of Expected Tokens Read %i\n", 0);
        return KeyFile::Unusable;
    }
    // The marker must be the whole first line and the key's line must follow it; further lines are
    // ignored.
    if (lines[0] != "<REPKEY>" || lines.size() < 2)
        return KeyFile::Unusable;
    XLOG(LogLevelConfig, L"GetRepKey", L"RepKey Loaded\n");
    key = ConfigValue(lines[1]);
    return KeyFile::Read;
}

} // namespace

RepKeyJudgement JudgeRepKey(const std::wstring& folder)
{
    RepKeyJudgement judged;
    switch (ReadKeyFile(folder + L"\\RepKey.cfg", judged.key)) {
    case KeyFile::Missing:
        XLOG(LogLevelConfig, L"GetRepKey", L"RepKey File does not exist. Creating\n");
        judged.origin = RepKeyOrigin::MadeForMissing;
        judged.key = CreateRepKey(folder);
        break;
    case KeyFile::Corrupt:
        XLOG(LogLevelConfig, L"GetRepKey", L"REPKEY File was corrupt reseting to defaults.\n");
        judged.origin = RepKeyOrigin::MadeForCorrupt;
        judged.key = CreateRepKey(folder);
        break;
    // The key is still empty, since ReadKeyFile clears it first, and the file on disk is not
    // overwritten.
    case KeyFile::Unusable:
        judged.origin = RepKeyOrigin::Unusable;
        break;
    case KeyFile::Read:
        break;
    }
    return judged;
}

// Drops the origin: a caller that must tell a key just made from one that was read needs
// JudgeRepKey.
std::string GetRepKey(const std::wstring& folder)
{
    return JudgeRepKey(folder).key;
}

std::string ReadRepKey(const std::wstring& folder)
{
    const std::wstring path = folder + L"\\RepKey.cfg";
    std::string key;
    switch (ReadKeyFile(path, key)) {
    case KeyFile::Missing:
        XLOG(LogLevelError, L"ReadRepKey", L"%s is missing; no key is made here\n", path.c_str());
        break;
    case KeyFile::Corrupt:
        XLOG(LogLevelError, L"ReadRepKey", L"%s is corrupt; it is left as it is\n", path.c_str());
        break;
    case KeyFile::Read:
    case KeyFile::Unusable:
        break;
    }
    return key;
}
