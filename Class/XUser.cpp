#include "Class/XUser.h"

#include "Class/ConfigArchive.h"
#include "Class/HistoryFolder.h"
#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Base/AdminOnlyAccess.h"
#include "Base/TextConvert.h"

#include <windows.h>

const char kServiceHost[] = "repository.orvelbackup.com";

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::wstring UserFilePath()
{
    return WorkingDirectory() + L"\\User.cfg";
}

// Every write of "User.cfg": it holds the account's password and the secret phrase, so only SYSTEM
// and the Administrators may read it, whatever its folder grants.
bool WriteUserFile(const std::string& text, const std::string& archivePassword)
{
    return WriteConfigArchive(UserFilePath(), text.data(), text.size(), kConfigWriteLimit, kUserArchiveRoom,
                              archivePassword.c_str(), ConfigAccess::AdminOnly);
}

// Named at once; made the program's own on the protections' worker, since that may wait for
// another copy's protection and the record is saved on the window's thread.
void SetTempFolder()
{
    g_Environment.tempFolder = WorkingDirectory() + L"\\Temp\\";
    StartKeepingTempFolder(g_Environment.tempFolder);
}

} // namespace

void ReadHexDigest(const std::string& hex, uint8_t* out, size_t count)
{
    for (size_t i = 0; i < count && 2 * i + 1 < hex.size(); ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return;
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
}

XUser::XUser()
    : repositoryText(kServiceHost), repositories{kServiceHost}, repositoryKeys{std::string()},
      updateHost(kServiceHost), archivePassword(kArchivePassword)
{
}

XUser::~XUser()
{
    if (logUnload)
        XLOG(LogLevelConfig, L"XUser::~XUser", L"XUser Unloaded\n");
}

std::string XUser::Text() const
{
    return "<USERINFO>\n<" + name + ">\n<" + password + ">\n<" + repositoryText + ">\n<" + secretPhrase + ">\n<" +
           phraseMd5Hex + ">\n<" + phraseSha256Hex + ">\n";
}

int XUser::TakeLoginLines(const std::vector<std::string>& lines, const wchar_t* function)
{
    if (lines.empty()) {
        XLOG(LogLevelError, function, L"User.load Exeception\n");
        return 0;
    }
    if (lines[0] != "<USERINFO>")
        return 0;
    std::string* const fields[] = {&name, &password, &repositoryText};
    for (size_t i = 0; i < 3; ++i) {
        if (lines.size() <= i + 1) {
            XLOG(LogLevelError, function, L"User.load Exeception\n");
            return 0;
        }
        *fields[i] = ConfigValue(lines[i + 1]);
    }
    return 1;
}

int XUser::load()
{
    SetTempFolder();
    g_Environment.workingFolder = WorkingDirectory();
    g_Environment.appLogFolder = WorkingDirectory() + L"\\AppLog";
    const ConfigRead read = ReadConfigArchive(UserFilePath(), kConfigReadLimit, archivePassword.c_str());
    if (read.outcome == ConfigOutcome::Missing) {
        XLOG(LogLevelConfig, L"XUser::load", L"User.cfg Does not exist\n");
        return 0;
    }
    // A file written before it was kept for the administrators, or put there by hand, is written
    // anew with the protected list whatever it holds.
    if (!KeptForAdministrators(UserFilePath()) &&
        !RewriteConfigFile(UserFilePath(), kConfigLargeReadLimit, ConfigAccess::AdminOnly))
        XLOG(LogLevelError, L"XUser::load", L"User.cfg keeps an access list that lets other accounts read it\n");
    if (read.outcome != ConfigOutcome::Text) {
        XLOG(LogLevelConfig, L"XUser::load", L"User File was corrupt reseting to defaults.\n");
        return 0;
    }
    const std::vector<std::string> lines = ConfigLines(read.text);
    if (!TakeLoginLines(lines, L"XUser::load"))
        return 0;
    repositories.clear();
    repositoryKeys.clear();
    g_Environment.historyFolders.clear();
    TokenizeNarrow(repositoryText, repositories, " ");
    repositoryKeys.resize(repositories.size());
    g_Environment.historyFolders.resize(repositories.size());
    if (lines.size() > 4)
        secretPhrase = ConfigValue(lines[4]);
    if (lines.size() > 5) {
        phraseMd5Hex = ConfigValue(lines[5]);
        if (phraseMd5Hex.size() > 2)
            ReadHexDigest(phraseMd5Hex, phraseMd5, sizeof(phraseMd5));
    }
    if (lines.size() > 6) {
        phraseSha256Hex = ConfigValue(lines[6]);
        if (phraseSha256Hex.size() > 2)
            ReadHexDigest(phraseSha256Hex, phraseSha256, sizeof(phraseSha256));
    }
    UpdateEnv();
    XLOG(LogLevelConfig, L"XUser::load", L"User loaded\n");
    return 1;
}

int XUser::save()
{
    SetTempFolder();
    name = ToUpper(name);
    const std::string text = Text();
    const bool written = WriteUserFile(text, archivePassword);
    UpdateEnv();
    return written ? 1 : 0;
}

int XUser::ClearSavedLogin()
{
    // The secret phrase is no login credential: erasing it would leave the next backups unencrypted
    // and the older ones beyond restore while private-key encryption stays on.
    const std::string text = "<USERINFO>\n<>\n<>\n<" + repositoryText + ">\n<" + secretPhrase + ">\n<" +
                             phraseMd5Hex + ">\n<" + phraseSha256Hex + ">\n";
    const bool written = WriteUserFile(text, archivePassword);
    // Which history folder a destination uses follows from the destination alone (a local
    // repository's key or the service): forgetting the credentials leaves it as it is.
    SetTempFolder();
    return written ? 1 : 0;
}

void XUser::SetServerMessages(std::wstring text)
{
    Tokenize(text, serverMessages, L"\r\n");
    std::vector<std::wstring> kept;
    for (const std::wstring& line : serverMessages) {
        if (line.rfind(L"QUOR>", 0) == 0 || line.rfind(L"INVITE", 0) == 0 || line.find(L"U.zip") != std::wstring::npos)
            continue;
        kept.push_back(line);
    }
    serverMessages = kept;
}
