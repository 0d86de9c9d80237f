/*
 * Works out the account's folders under the working directory and one history folder for each
 * repository. The account name and the repository's key decide that folder's name, so the name is
 * put in upper case first and a local repository's key is read before its path is built.
 */
#include "Class/HistoryFolder.h"
#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XUser.h"
#include "Class/RepKey.h"
#include "Base/TextConvert.h"

#include <windows.h>

void XUser::UpdateEnv()
{
    name = ToUpper(name);
    const std::wstring working = WorkingDirectory();
    g_Environment.tempFolder = working + L"\\Temp\\";
    g_Environment.workingFolder = working;
    g_Environment.appLogFolder = working + L"\\AppLog";
    const std::wstring user = ToWide(name);
    for (size_t i = 0; i < repositories.size(); ++i) {
        // Both lists must already be as long as `repositories`, as XUser::load makes them;
        // otherwise the remaining entries are left as they were.
        if (i >= repositoryKeys.size() || i >= g_Environment.historyFolders.size())
            return;
        std::wstring path = ToWide(repositories[i]);
        if (path.empty() || path.back() != L'\\')
            path += L'\\';
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            XLOG(LogLevelError, L"XUser::UpdateEnv", L"Local Repository Path: %s\n", path.c_str());
            // Only read: a key gone or corrupt is not made anew here (a repository not made yet, or
            // one that lost its key while a job runs); the key known before stays.
            const std::string key = ReadRepKey(path + L"VUVOZAVI");
            if (!key.empty())
                repositoryKeys[i] = key;
        }
        // For user ANN, no key gives "ANN-History\" and a key K1 gives "ANN-History-LocalK1\", so
        // each local repository's history stays apart from the service's.
        g_Environment.historyFolders[i] = repositoryKeys[i].empty()
                                              ? working + L"\\" + user + L"-History\\"
                                              : working + L"\\" + user + L"-History-Local" +
                                                    ToWide(repositoryKeys[i]) + L"\\";
        const size_t current = static_cast<size_t>(g_Environment.currentDestination);
        if (name.empty()) {
            XLOG(LogLevelConfig, L"XUser::UpdateEnv", L"User Empty UpdateEnv not creating directory\n");
        } else if (g_Environment.currentDestination >= 0 && current < g_Environment.historyFolders.size()) {
            KeepHistoryFolder(g_Environment.historyFolders[current]);
        }
    }
}
