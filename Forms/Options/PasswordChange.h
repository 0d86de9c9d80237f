#pragma once
#include <string>

// Changing the account's password on every repository of the user's list, all or nothing: every
// repository must first accept the typed name and current password; only then is each asked to
// change, and when one refuses, those already changed are set back. The user record takes the new
// password only when all changed. Runs on the calling (user-interface) thread and blocks it for
// the logins, each bounded by the client's own time limits.

struct PasswordChangeOutcome {
    bool changed = false;
    // The status text to post: with automatic login, a change whose save of "User.cfg" failed says
    // so.
    std::wstring status;
};

// `user` is upper-cased first. The current destination index is 0 again on every way out.
PasswordChangeOutcome ChangePasswordEverywhere(std::string user, const std::string& current,
                                               const std::string& fresh);
// The server's refusal as the user is shown it: cut before its first "QUOR" past the first
// character; "Failed to connect." when empty.
std::wstring LoginRefusalText(const std::wstring& message);
