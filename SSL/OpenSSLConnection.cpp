#include "SSL/OpenSSL.h"

#include "Class/RepositoryFaultWords.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XUser.h"
#include "Base/DialogPort.h"
#include "Base/Progress.h"
#include "Base/SEException.h"
#include "Base/TextConvert.h"
#include "Base/ThreadGuard.h"

#include <thread>

namespace {

void PostStatus(const std::wstring& text)
{
    PostStatusText(text.c_str());
}

// A login message as one piece of the status text: cut before the prompt that may follow it,
// behind the repository's name.
std::wstring StatusPiece(const std::string& host, std::wstring message)
{
    const size_t prompt = message.find(L"\r\nQUOR");
    if (prompt != std::wstring::npos && prompt > 0)
        message.resize(prompt);
    return ToWide(host) + L": " + message + L"  ";
}

// Why the reconnects gave up. A local repository has no internet between it and the job: what
// its connections found (a folder out of reach, a file missing) is said instead, with the folder.
std::wstring GivingUp(const std::string& host, int destination)
{
    if (!IsLocalRepository(host))
        return L"Failing because your internet is down.";
    RepositoryFaultNote fault;
    if (XInventory* job = g_Inventory)
        fault = job->statistics.repositoryFaults.Of(destination < 0 ? 0 : static_cast<size_t>(destination));
    if (fault.fault == RepositoryFault::None)
        return L"Failing because the local repository " + ToWide(host) + L" could not be opened.";
    return L"Failing because " + RepositoryFaultCause(fault) + L".";
}

// What a login found of a local repository that kept backups (its DATA folder lost, its key made
// anew), said on the status line at once; empty when it found nothing of the kind.
std::wstring DataLossWords(const std::string& host, const OSSL* client)
{
    if (client == nullptr)
        return {};
    std::wstring words;
    switch (client->DataLossFound()) {
    case OSSL::DataLoss::LeftUnmade:
        words = L"The repository " + ToWide(host) + L" has lost its data: its DATA folder " + client->DataArea() +
                L" is missing, so earlier backups in it can no longer be restored. The next backup makes it anew.";
        break;
    case OSSL::DataLoss::MadeAnew:
        words = L"The repository " + ToWide(host) + L" had lost its data: its DATA folder " + client->DataArea() +
                L" was missing and was made anew, so earlier backups in it can no longer be restored.";
        break;
    case OSSL::DataLoss::None:
        break;
    }
    if (client->KeyMadeAnew()) {
        if (!words.empty())
            words += L"  ";
        words += L"The repository " + ToWide(host) + L"'s key " + client->Root() + L"\\RepKey.cfg" +
                 (client->KeyWasMissing() ? L" was missing" : L" could not be read") +
                 L" and was made anew: this computer's earlier history of that repository stays in its old folder.";
    }
    return words;
}

// What a connection made on the caller's thread came to, in place of its "Connecting to:" line,
// which would otherwise stay on the status line through the whole job.
void PostOutcome(const std::string& host, const OSSL* client)
{
    if (client != nullptr && client->LoggedIn()) {
        const std::wstring loss = DataLossWords(host, client);
        PostStatus(loss.empty() ? L"Connected to: " + ToWide(host) : loss);
        return;
    }
    const std::wstring message = client != nullptr ? client->Message() : std::wstring();
    PostStatus(message.empty() ? L"Could not connect to: " + ToWide(host) : StatusPiece(host, message));
}

} // namespace

std::mutex& ConnectionOpenLock()
{
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

OpenSSL::OpenSSL(bool allRepositories_, uint8_t listingValue_, bool noListing_, bool asynchronous_, bool updateServer_,
                 int destination, Folders folders)
    : asynchronous(asynchronous_), noListing(noListing_), listingValue(listingValue_),
      allRepositories(allRepositories_), updateServer(updateServer_), folders_(folders)
{
    // The destination's known key stays: a login that judges the repository's key file sets it, and
    // a connection that judges none (a job's later one, one refused) leaves the job's history where
    // its first connection put it.
    const int current = g_Environment.currentDestination;
    if (updateServer)
        target_ = Target{g_User.updateHost, g_User.updateUser, g_User.updatePassword, current};
    else
        target_ = TargetFor(destination >= 0 ? destination : current);
    PostStatus(L"Connecting to: " + ToWide(target_.host));
    if (asynchronous) {
        std::thread([this] { StartConnect(this); }).detach();
        return;
    }
    ConnectNow();
}

OpenSSL::~OpenSSL() = default;

OpenSSL::Target OpenSSL::TargetFor(int destination) const
{
    Target target;
    target.destination = destination;
    if (destination >= 0 && static_cast<size_t>(destination) < g_User.repositories.size())
        target.host = g_User.repositories[destination];
    target.user = g_User.name;
    target.password = g_User.password;
    return target;
}

std::unique_ptr<OSSL> OpenSSL::Login(const Target& target, bool list)
{
    auto connection = std::make_unique<OSSL>();
    connection->destination = target.destination;
    connection->makesFolders = folders_ != Folders::MakeNone;
    connection->makesLostData = folders_ == Folders::MakeLostData;
    if (connection->Connect(target.host, target.user, target.password) && list) {
        g_User.UpdateEnv();
        std::string text;
        connection->ListInventories(text, listingValue);
    }
    return connection;
}

void OpenSSL::WalkAll()
{
    for (size_t i = 0; i < g_User.repositories.size(); ++i) {
        g_Environment.currentDestination = static_cast<int32_t>(i);
        target_ = TargetFor(static_cast<int>(i));
        client.reset();
        client = Login(target_, !noListing);
        PostOutcome(target_.host, client.get());
    }
    g_Environment.currentDestination = 0;
}

void OpenSSL::ConnectNow()
{
    if (allRepositories && !updateServer)
        WalkAll();
    else {
        client = Login(target_, !updateServer && !noListing);
        PostOutcome(target_.host, client.get());
    }
    if (client)
        statusText += client->Message() + L"\n";
    connectDone = 1;
}

void OpenSSL::WalkAllOnThread()
{
    connected = 1;
    authorised = 1;
    for (size_t i = 0; i < g_User.repositories.size(); ++i) {
        // The destination stays as it is for the job that may run meanwhile; the client lists with
        // destination i's history folder all the same.
        const Target target = TargetFor(static_cast<int>(i));
        std::unique_ptr<OSSL> connection = Login(target, !noListing);
        const std::wstring message = connection->Message();
        if (!message.empty()) {
            const std::wstring piece = StatusPiece(target.host, message);
            statusText += piece;
            PostStatus(piece);
        }
        const std::wstring loss = DataLossWords(target.host, connection.get());
        if (!loss.empty()) {
            statusText += loss + L"  ";
            notice += loss + L"  ";
            PostStatus(loss);
        }
        if (!connection->LoggedIn()) {
            connected = 0;
            authorised = 0;
        }
        connectDone = 1;
    }
    client.reset();
}

int OpenSSL::StartConnect(OpenSSL* connection)
{
    InstallSeTranslator();
    RunThreadGuarded(L"OpenSSL::StartConnect", [&] {
        if (connection->allRepositories && !connection->updateServer) {
            connection->WalkAllOnThread();
            return;
        }
        connection->client = connection->Login(connection->target_, !connection->updateServer && !connection->noListing);
        connection->statusText += connection->client->Message() + L"\n";
        const std::wstring loss = DataLossWords(connection->target_.host, connection->client.get());
        if (!loss.empty()) {
            connection->statusText += loss + L"\n";
            connection->notice = loss;
            PostStatus(loss);
        }
        connection->connected = connection->client->LoggedIn() ? 1 : 0;
        connection->authorised = connection->connected.load();
        connection->connectDone = 1;
    });
    ReportLoginResult(connection);
    return 0;
}

int OpenSSL::CheckConnection()
{
    if (connectDone == 0) {
        connectDone = 1;
        client = Login(target_, false);
    }
    if (client && client->LoggedIn())
        return 1;
    for (int32_t i = 0;; ++i) {
        client.reset();
        client = std::make_unique<OSSL>();
        client->destination = target_.destination;
        // A reconnect finds the repository as the job left it, or fails: what went away meanwhile
        // (a folder moved, a drive unplugged) is not made again empty for the job to write into.
        client->makesFolders = false;
        PostStatus(L"Couldn't connect to the repository! Retrying.");
        XLOG(LogLevelError, L"OpenSSL::CheckConnection", L"Connection Lost\n");
        if (i >= retryCount) {
            PostStatus(GivingUp(target_.host,
                                client->destination >= 0 ? client->destination : g_Environment.currentDestination));
            return 0;
        }
        // Attempt i waits i units: a host that is down gets time to come back; an abort ends it.
        if (i > 0 && RunningJobWait().Limit(static_cast<uint32_t>(i) * retryDelayUnit).Until([] { return false; }) ==
                         WaitEnd::JobEnded) {
            // An abort that ended the wait is the job's outcome, not a lost connection: the
            // checkpoint records it before the caller reports its failure.
            WaitWhilePaused();
            return 0;
        }
        // The target and account this object was made for: one repository (not the whole list),
        // and the update service's account for an update object.
        if (client->Connect(target_.host, target_.user, target_.password)) {
            PostStatus(L"Connection Restored!");
            return 1;
        }
    }
}

void OpenSSL::DropSession()
{
    if (client)
        client->DropLogin();
}

int StartDeleteOpenSSL(OpenSSL* connection)
{
    delete connection;
    return 0;
}
