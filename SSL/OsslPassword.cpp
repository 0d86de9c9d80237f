#include "SSL/OSSL.h"

#include "Class/XLog.h"
#include "Class/XUser.h"
#include "SSL/InputChecks.h"
#include "Base/TextConvert.h"

int OSSL::AlterPassword(const std::string& newPassword)
{
    // A line break would end the command early and send the rest as another command; a local
    // user file keeps the same rule so a password works with either kind of repository.
    if (!IsSendableText(newPassword)) {
        XLOG(LogLevelError, L"OSSL::AlterPassword", L"Password refused: line breaks or zero bytes\n");
        return 0;
    }
    if (!LoggedIn())
        return 0;
    if (!local_)
        return SendCMD("ALTERPASSWORD " + newPassword + "\r\n", timeout) &&
                       reply_.find("Password Changed.") != std::string::npos
                   ? 1
                   : 0;
    const std::wstring userFile = userFolder_ + L"\\" + ToWide(user_) + L".usr";
    XUser stored;
    // Only a user file read whole is written again: a damaged one keeps its bytes for a look.
    if (stored.loadRep(userFile) != 1)
        return 0;
    stored.password = newPassword;
    const int saved = stored.saveRep(userFile);
    // Saving a repository user file points the current history folder at the service's.
    g_User.UpdateEnv();
    return saved ? 1 : 0;
}
