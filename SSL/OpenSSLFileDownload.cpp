#include "SSL/OpenSSL.h"

#include "Class/XLog.h"

int OpenSSL::DownloadXFile(XFile* file, const std::wstring& folder)
{
    if (file == nullptr || !CheckConnection())
        return 0;
    const int first = client->DownloadXFile(file, folder);
    if (first == 1 || first == -1)
        return first;
    // A failure with the session intact (a chunk that failed its digest, a name refused) would
    // only fail again; a lost session gets one more try on a new one.
    if (client->LoggedIn())
        return 0;
    XLOG(LogLevelError, L"OpenSSL::DownloadXFile", L"Retrying the file on a new session\n");
    if (!CheckConnection())
        return 0;
    return client->DownloadXFile(file, folder) == 1 ? 1 : 0;
}
