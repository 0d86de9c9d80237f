#pragma once
#include "Class/PhraseToken.h"

#include <cstdint>
#include <string>
#include <vector>

// The name of the service's repository server, the default destination and update host.
extern const char kServiceHost[];

// The user's account record, kept in "User.cfg" in the working directory; local repositories keep
// one per user in their "USER" folder.
class XUser {
public:
    XUser();
    ~XUser();
    XUser(const XUser&) = default;
    XUser& operator=(const XUser&) = default;

    int load();
    // 1 when "User.cfg" now holds the record; 0 when it could not be written (the old file stays).
    int save();
    // Writes "User.cfg" without the name and password (the repositories and the secret phrase stay);
    // 1 when written.
    int ClearSavedLogin();
    void SetServerMessages(std::wstring text);
    // Derives the Temp, working, AppLog and per-destination history folders.
    void UpdateEnv();
    // A local repository's user file: saveRep writes a verifier of `password`, the account's
    // password (Class/PasswordVerifier.h), never the password itself, and 0 when none could be
    // made or the file was not written; loadRep reads the stored line into `password` (a verifier,
    // or the password in a file of the older form), to be checked with CheckStoredPassword: 1
    // read, 0 no such file, -1 a file that is there but could not be read (unopenable, damaged,
    // over the read limit, without a user's lines), logged with its path and cause.
    int saveRep(std::wstring path);
    int loadRep(std::wstring path);

    // The seven-line text of "User.cfg".
    std::string Text() const;

    std::string name;
    std::string password;
    std::string repositoryText;
    std::vector<std::string> repositories;
    std::vector<std::string> repositoryKeys;
    std::string secretPhrase;
    // The phrase's token: the logger reads it from other threads.
    PhraseToken phraseMd5Hex;
    std::string phraseSha256Hex;
    std::string updateUser = "DAVEDU";
    std::string updatePassword = "DAVEDU";
    std::string updateHost;
    uint8_t phraseMd5[16] = {};
    uint8_t phraseSha256[32] = {};
    std::string archivePassword;
    uint8_t loggedIn = 0;
    uint8_t inventoriesMissing = 0;
    uint8_t choosingDestinations = 0;
    std::vector<std::wstring> serverMessages;
    // Set on g_User only: its destruction at exit is logged.
    bool logUnload = false;

private:
    // Reads lines 0 to 3 of a user text (name, password, repositories, phrase); false, with a log line
    // under the calling function's name, when they are not all there.
    int TakeLoginLines(const std::vector<std::string>& lines, const wchar_t* function);
};

extern XUser g_User;

// Reads up to `count` pairs of hexadecimal digits into `out`, stopping at the first pair that is
// not hexadecimal or at the end of the text; bytes not read keep their values.
void ReadHexDigest(const std::string& hex, uint8_t* out, size_t count);
