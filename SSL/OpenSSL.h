#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SSL/OSSL.h"
#include "SSL/ValidationRetry.h"

// The program's own connection class (not the TLS library of that name): one repository
// connection as the jobs, pages and the shell use it. It owns one protocol client, chooses what to
// connect to (a destination of the user, every destination, or the update service with its own
// account), logs in at once or on a thread of its own, lists the inventories after a login, posts
// its progress to the status line, and reconnects when the session was lost.
//
// Threads that open connections side by side (upload and download threads) make each one under
// ConnectionOpenLock(): making one touches the user record's per-destination key.
//
// Built, used and deleted by one thread. An asynchronous object belongs to its login thread until
// it is handed to the frame window (ReportLoginResult); the caller must not touch it before.
class OpenSSL {
public:
    // Whether the first login may make a local repository's folders: a login the user asked for
    // and a job's first connection do; a job's other connections (its later phases, its upload and
    // download threads) join what the first one found and make nothing. Reconnects never make any.
    // A DATA folder lost by a repository that kept backups is made anew by a backup's first
    // connection alone (MakeLostData), which tells the loss in that backup's summary; every other
    // login leaves it missing, so the loss stays on disk until that backup meets it.
    enum class Folders { Make, MakeNone, MakeLostData };

    // `destination`: the index of the user's repository to connect to (-1: the current one).
    OpenSSL(bool allRepositories, uint8_t listingValue, bool noListing, bool asynchronous, bool updateServer,
            int destination = -1, Folders folders = Folders::Make);
    ~OpenSSL();
    OpenSSL(const OpenSSL&) = delete;
    OpenSSL& operator=(const OpenSSL&) = delete;

    // The asynchronous login: logs in (to every destination when asked), lists, and hands the
    // object to the frame window.
    static int StartConnect(OpenSSL* connection);
    // 1 when the client is logged in, after reconnecting when it was not: up to `retryCount`
    // attempts, attempt i after i delay units, always to the target and account this object was
    // made for. 0 when all failed or the job ended meanwhile.
    int CheckConnection();
    // Ends the client's session after a failed exchange, so the next check makes a new one.
    void DropSession();
    // Uploads the chunks of `list` (digest texts) that the current inventory holds, each read
    // again from a file that holds it, zipped, encrypted with a phrase, and sent up to five times
    // over fresh sessions. 1 all handled (a chunk left unsent is reported by the validation), 0
    // stopped (the job ended or no connection), -1 the cipher could not be set up.
    int SendChunks(std::vector<std::string> list);
    // Asks the repository to validate the inventory `name`; `missing` receives its last answer
    // (the digests it lacks). A refusal is asked again on a new session after
    // `validationRetryDelay`, three attempts in all. False when all were refused, no connection
    // could be made, or the job ended (an abort while waiting records itself).
    bool ValidateInventory(std::wstring name, std::string& missing);
    // Restores one file into `folder` (ending with "\"), over a new session once more when the
    // first attempt lost its session. 1 restored (or its replacement registered), 0 failed, -1
    // the chunk cipher could not be set up (not retried).
    int DownloadXFile(XFile* file, const std::wstring& folder);
    // The user answered CANCEL to creating the local repository or the user in it: no login, and
    // every later check would only ask again.
    bool LoginDeclined() const { return client != nullptr && client->Declined(); }

    std::unique_ptr<OSSL> client;
    const bool asynchronous;
    const bool noListing;
    const uint8_t listingValue;
    const bool allRepositories;
    const bool updateServer;
    std::atomic<int32_t> connectDone{0};
    int32_t retryCount = 5;
    uint32_t retryDelayUnit = 1000;
    uint32_t validationRetryDelay = ValidationRetryDelay();
    // The outcome of an asynchronous login (every destination logged in, for a walk over all).
    std::atomic<uint8_t> connected{0};
    std::atomic<uint8_t> authorised{0};
    // The texts the logins produced; the frame shows it when an asynchronous login failed.
    std::wstring statusText;
    // What a login that succeeded found wrong and the user must still hear (a repository's lost
    // data): the frame shows it after its own words of the login.
    std::wstring notice;

private:
    // Whom a login goes to.
    struct Target {
        std::string host;
        std::string user;
        std::string password;
        int destination = 0;
    };
    Target TargetFor(int destination) const;
    // A new client for `target`, logged in (or not); the listing runs after a login when asked for.
    std::unique_ptr<OSSL> Login(const Target& target, bool list);
    void ConnectNow();
    void WalkAll();
    void WalkAllOnThread();

    Target target_;
    const Folders folders_;
};

// Deletes a connection handed over by an asynchronous login (the frame window runs it on a thread
// of its own: ending a session may take a moment).
int StartDeleteOpenSSL(OpenSSL* connection);

std::mutex& ConnectionOpenLock();
