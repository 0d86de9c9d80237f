#include "Class/ConfigArchive.h"
#include "Class/HistoryFolder.h"
#include "Class/PasswordVerifier.h"
#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XUser.h"
#include "Base/TextConvert.h"

#include <windows.h>

namespace {

void UseServiceHistoryFolder(const std::string& name)
{
    const size_t current = static_cast<size_t>(g_Environment.currentDestination);
    if (g_Environment.currentDestination < 0 || current >= g_Environment.historyFolders.size())
        return;
    g_Environment.historyFolders[current] = WorkingDirectory() + L"\\" + ToWide(name) + L"-History\\";
    KeepHistoryFolder(g_Environment.historyFolders[current]);
}

} // namespace

int XUser::saveRep(std::wstring path)
{
    name = ToUpper(name);
    // The repository's archive password is the same in every copy of the program and the
    // repository may sit on a removable or shared drive: the password line holds a verifier.
    const std::string verifier = MakePasswordVerifier(password);
    if (verifier.empty()) {
        XLOG(LogLevelError, L"XUser::saveRep", L"No password verifier could be made; %s is not written\n",
             path.c_str());
        return 0;
    }
    // The phrase and its digests are the key material of chunk encryption: they stay out of the
    // repository, which holds the encrypted chunks under the published archive password. The
    // lines are kept (empty) so the file keeps its form.
    const std::string text =
        "<USERINFO>\n<" + name + ">\n<" + verifier + ">\n<" + repositoryText + ">\n<>\n<>\n<>\n";
    // A user file that was not written must not count as saved: a password change would then be
    // reported done while the repository keeps the old password.
    const bool written =
        WriteConfigArchive(path, text.data(), text.size(), kConfigWriteLimit, kUserArchiveRoom, archivePassword.c_str());
    UseServiceHistoryFolder(name);
    return written ? 1 : 0;
}

int XUser::loadRep(std::wstring path)
{
    const ConfigRead read = ReadConfigArchive(path, kConfigReadLimit, archivePassword.c_str());
    const DWORD error = GetLastError();
    if (read.outcome == ConfigOutcome::Missing) {
        XLOG(LogLevelConfig, L"XUser::loadRep", L"RepUserFile Does not exist\n");
        return 0;
    }
    // A file that is there but can't be read is no missing user: it is never offered for replacement.
    if (read.outcome == ConfigOutcome::Unopenable) {
        XLOG(LogLevelError, L"XUser::loadRep", L"The user's file %s could not be read: it could not be opened (%u)\n",
             path.c_str(), static_cast<unsigned>(error));
        return -1;
    }
    if (read.outcome != ConfigOutcome::Text || read.text.empty()) {
        XLOG(LogLevelError, L"XUser::loadRep",
             L"The user's file %s could not be read: no archive whose text fits the read limit\n", path.c_str());
        return -1;
    }
    if (!TakeLoginLines(ConfigLines(read.text), L"XUser::loadRep")) {
        XLOG(LogLevelError, L"XUser::loadRep", L"The user's file %s could not be read: its lines are not a user's\n",
             path.c_str());
        return -1;
    }
    name = ToUpper(name);
    const size_t current = static_cast<size_t>(g_Environment.currentDestination);
    if (g_Environment.currentDestination >= 0 && current < g_Environment.historyFolders.size())
        KeepHistoryFolder(g_Environment.historyFolders[current]);
    XLOG(LogLevelConfig, L"XUser::loadRep", L"User loaded\n");
    return 1;
}
