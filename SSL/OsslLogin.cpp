#include "SSL/OSSL.h"

#include "Class/XLog.h"
#include "SSL/InputChecks.h"
#include "SSL/TlsSession.h"
#include "Base/ScopedHandle.h"
#include "Base/SEException.h"
#include "Base/TextConvert.h"

#include <windows.h>

#include <exception>

namespace {

constexpr wchar_t kConnectFailed[] = L"Failed to connect to server. Check your internet connection.";

} // namespace

bool IsLocalRepository(const std::string& host)
{
    // A path on a drive letter or on a share names a folder even while it can't be opened (a disk
    // unplugged, a share down): its dots are a folder's or a share server's, never a service's host.
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const bool driveLetter = host.size() >= 2 && host[1] == ':' &&
                             ((host[0] >= 'A' && host[0] <= 'Z') || (host[0] >= 'a' && host[0] <= 'z'));
    if (driveLetter || (host.size() >= 2 && separator(host[0]) && separator(host[1])))
        return true;
    if (host.find('.') == std::string::npos)
        return true;
    ScopedHandle folder(CreateFileW(ToWide(host).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return folder.Valid();
}

int OSSL::ConnectTls(const std::string& host, const std::string& user, const std::string& password)
{
    // A line break or a zero byte would end the login line early and send the rest as a command.
    if (!IsSendableText(user) || !IsSendableText(password)) {
        ownMessage_ = L"The user name or password holds characters that can't be sent.";
        XLOG(LogLevelError, L"OSSL::Connect", L"Login refused: line breaks or zero bytes in the user name or password\n");
        return 0;
    }
    // A client logs in once: a session that ended stays ended, and the owner makes a new client.
    if (tls_) {
        XLOG(LogLevelError, L"OSSL::Connect", L"Session %i: connected before\n", number_);
        return 0;
    }
    tls_ = std::make_unique<TlsSession>();
    std::wstring reason;
    if (!tls_->Open(host, kRepositoryPort, timeout, reason)) {
        ownMessage_ = kConnectFailed;
        XLOG(LogLevelError, L"OSSL::Connect", L"Connection to %s failed: %s\n", ToWide(host).c_str(), reason.c_str());
        handOff_.End(reason);
        return 0;
    }
    handOff_.BeginLogin(user + "/" + password + "\r\n");
    receiver_ = std::thread(openssl_r, std::ref(*this));
    const LoginEnd end = handOff_.WaitLogin(timeout);
    if (end == LoginEnd::LoggedIn)
        return 1;
    handOff_.GiveUpLogin();
    if (end == LoginEnd::TimedOut || end == LoginEnd::JobEnded)
        EndSession(end == LoginEnd::TimedOut ? L"no login answer in time" : L"the job ended");
    return 0;
}

int OSSL::Connect(const std::string& host, const std::string& user, const std::string& password)
{
    handOff_.connected = 0;
    handOff_.authorised = 0;
    user_ = ToUpper(user);
    try {
        if (IsLocalRepository(host))
            return ConnectLocal(host, user, password);
        return ConnectTls(host, user, password);
    } catch (const WinException& e) {
        XLOG(LogLevelError, L"OSSL::Connect", L"Windows Exception %i\n", static_cast<int>(e.error));
    } catch (const wchar_t* text) {
        XLOG(LogLevelError, L"OSSL::Connect", L"C Exception %s\n", text != nullptr ? text : L"");
    } catch (const std::exception& e) {
        XLOG(LogLevelError, L"OSSL::Connect", L"C Exception %s\n", ToWide(e.what()).c_str());
    } catch (...) {
        XLOG(LogLevelError, L"OSSL::Connect", L"Unknown Exception\n");
    }
    EndSession(L"exception while connecting");
    return 0;
}
