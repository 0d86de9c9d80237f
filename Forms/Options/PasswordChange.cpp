/*
 * Changes the user's password on all repositories, or tries to leave all of them with the old one.
 * It first logs in to each, so a refusal there ends the attempt before any password is altered.
 * The same sessions then set the new password and, if one fails, restore the old. Session j
 * belongs to repository j throughout.
 */
#include "Forms/Options/PasswordChange.h"

#include "Class/XEnvironment.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "SSL/OSSL.h"
#include "Base/TextConvert.h"

#include <memory>
#include <vector>

namespace {

// Puts the current destination back to the first on every way out.
struct DestinationReset {
    ~DestinationReset() { g_Environment.currentDestination = 0; }
};

using Sessions = std::vector<std::unique_ptr<OSSL>>;

// Logs in to every repository with the typed credentials; the refusal's text when one refuses.
bool LogInEverywhere(const std::string& user, const std::string& password, Sessions& sessions,
                     std::wstring& refusal)
{
    for (size_t j = 0; j < g_User.repositories.size(); ++j) {
        g_Environment.currentDestination = static_cast<int32_t>(j);
        auto client = std::make_unique<OSSL>();
        client->destination = static_cast<int>(j);
        // A non-zero Connect is not enough; the session must also report itself logged in.
        if (client->Connect(g_User.repositories[j], user, password) == 0 || !client->LoggedIn()) {
            refusal = LoginRefusalText(client->Message());
            return false;
        }
        sessions.push_back(std::move(client));
    }
    return true;
}

// Sets the password back on the repositories that already took the new one.
void SetBack(Sessions& sessions, size_t changed, const std::string& current)
{
    for (size_t k = 0; k < changed; ++k) {
        g_Environment.currentDestination = static_cast<int32_t>(k);
        if (sessions[k]->AlterPassword(current) == 0)
            XLOG(LogLevelError, L"ChangePasswordEverywhere", L"Repository %i keeps the new password\n",
                 static_cast<int>(k));
    }
}

} // namespace

// Keeps the text before "QUOR": "DeniedQUOR1" gives "Denied". A message that starts with it stays
// whole, and an empty one becomes the general failure text.
std::wstring LoginRefusalText(const std::wstring& message)
{
    const size_t quor = message.find(L"QUOR");
    const std::wstring cut = quor != std::wstring::npos && quor > 0 ? message.substr(0, quor) : message;
    return cut.empty() ? L"Failed to connect." : cut;
}

PasswordChangeOutcome ChangePasswordEverywhere(std::string user, const std::string& current,
                                               const std::string& fresh)
{
    // Declared before the sessions, so it is destroyed after them.
    DestinationReset reset;
    user = ToUpper(user);
    PasswordChangeOutcome outcome;
    // Without this check both loops would run zero times and report success.
    if (g_User.repositories.empty()) {
        outcome.status = L"Failed to connect.";
        return outcome;
    }
    Sessions sessions;
    if (!LogInEverywhere(user, current, sessions, outcome.status))
        return outcome;
    for (size_t j = 0; j < sessions.size(); ++j) {
        g_Environment.currentDestination = static_cast<int32_t>(j);
        if (sessions[j]->AlterPassword(fresh) == 0) {
            SetBack(sessions, j, current);
            outcome.status = L"Password Change Failed!";
            return outcome;
        }
    }
    // The stored credentials change only once every repository has accepted, and before save()
    // writes them.
    g_User.name = user;
    g_User.password = fresh;
    // Set before saving, so a failed save still counts as a change.
    outcome.changed = true;
    // The repositories took the new password; the next automatic login would still send the old.
    if (g_Options.autoLogin != 0 && g_User.save() == 0) {
        XLOG(LogLevelError, L"ChangePasswordEverywhere", L"The new password could not be saved\n");
        outcome.status = L"Password changed, but it could not be saved for automatic login!";
        return outcome;
    }
    outcome.status = L"Password Change Successful!";
    return outcome;
}
