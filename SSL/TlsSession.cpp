/*
 * Opens a TLS connection over a non-blocking Winsock socket and moves bytes both ways through it.
 * Open runs Connect and then Handshake against one deadline; Read and Write follow only once it
 * has succeeded. Both try the library first and, when it cannot go on, release the lock and sleep
 * in WaitSocket before trying again. Stop and Close set flags that every wait tests, then signal
 * the event to wake a sleeping reader. Neither flag is ever cleared, so an object serves one
 * connection, and a failed Open uses it up too.
 */
#include "SSL/TlsSession.h"

#include <ws2tcpip.h>

#include "Class/XLog.h"
#include "SSL/TlsTrust.h"
#include "Base/JobWait.h"
#include "Base/TextConvert.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>

namespace {

// Runs WSAStartup once per process, however many sessions are made; a second thread arriving
// meanwhile is held until it has finished. There is no matching cleanup, so Winsock stays up
// between sessions.
void StartWinsock()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// Whether the socket can be read (or written, or its connect has ended either way), waiting at
// most `waitMs` for it; an error counts as ready, so the caller's next call meets it.
bool SocketReady(SOCKET socket, bool write, uint32_t waitMs = 0)
{
    fd_set set;
    fd_set failed;
    FD_ZERO(&set);
    FD_ZERO(&failed);
    FD_SET(socket, &set);
    // On Windows a failed connect shows up in the exception set, not the write set. Without this
    // set a refused connect would look like one still pending.
    FD_SET(socket, &failed);
    // Split into whole seconds and microseconds: 1,250 ms becomes 1 s and 250,000 us. With 0 the
    // select only polls.
    timeval wait = {static_cast<long>(waitMs / 1000), static_cast<long>(waitMs % 1000) * 1000};
    const int result = select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, &wait);
    return result != 0;
}

uint32_t Remaining(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    // The test comes first because the subtraction is unsigned and would wrap once the deadline
    // has passed. With a deadline of 5,000, a clock at 4,200 gives 800 and one at 5,300 gives 0.
    return now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
}

std::wstring WinsockReason(const wchar_t* step, int error)
{
    return std::wstring(step) + L" failed, error " + std::to_wstring(error);
}

} // namespace

TlsSession::TlsSession() : ready_(MakeAutoResetEvent())
{
    StartWinsock();
}

TlsSession::~TlsSession()
{
    // Close comes before the frees because its close notice still needs the TLS connection. It
    // returns at once if the session was closed earlier.
    Close();
    if (ssl_ != nullptr)
        SSL_free(ssl_);
    if (context_ != nullptr)
        SSL_CTX_free(context_);
}

std::wstring TlsSession::LibraryReason(const char* step) const
{
    std::string text = step;
    // Takes the newest entry of the queue and then empties it, so the text must be fetched right
    // after the failing call and a second call would find only the step name.
    const unsigned long error = ERR_peek_last_error();
    if (error != 0) {
        char buffer[256];
        ERR_error_string_n(error, buffer, sizeof(buffer));
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return ToWide(text);
}

bool TlsSession::WaitSocket(bool write, uint32_t limitMs, uint32_t sliceMs)
{
    // The connection's own wait, not a job's: a session outlives the jobs that use it, and its
    // users bound their waits themselves.
    JobWait wait;
    wait.IgnoreJob().Slice(sliceMs).PeerEnded([this] { return stop_.load() || closed_.load(); });
    // The event belongs to the reader; a writer sleeps in the socket's own readiness instead, so
    // it goes on the moment there is room rather than at the end of a slice.
    if (write)
        wait.SleepBy([this](uint32_t milliseconds) { SocketReady(socket_, true, milliseconds); });
    else
        wait.WakeOn(ready_.Get());
    if (limitMs != JobWait::kNoLimit)
        wait.Limit(limitMs);
    // The flags are tested again after the wait, since a stop or close can arrive just as the
    // socket becomes ready.
    return wait.Until([&] { return SocketReady(socket_, write); }) == WaitEnd::Ready && !stop_ && !closed_;
}

bool TlsSession::Connect(const std::string& host, uint16_t port, uint32_t limitMs, std::wstring& reason)
{
    // Taken before the name lookup, so the lookup and all addresses draw on the same time. With a
    // limit of 5,000 ms, a lookup and a refused first address that took 1,200 ms leave 3,800 for
    // the next one.
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        reason = WinsockReason(L"Name lookup", WSAGetLastError());
        return false;
    }
    reason = L"No address to connect to";
    for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const SOCKET candidate = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (candidate == INVALID_SOCKET) {
            reason = WinsockReason(L"Socket", WSAGetLastError());
            continue;
        }
        socket_ = candidate;
        // Event selection makes the socket non-blocking: the connect and every later call return
        // at once, and the event tells the reader when to try again.
        WSAEventSelect(socket_, ready_.Get(), FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE);
        if (connect(socket_, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0 &&
            WSAGetLastError() != WSAEWOULDBLOCK) {
            reason = WinsockReason(L"Connect", WSAGetLastError());
        } else if (!WaitSocket(true, Remaining(deadline), 100)) {
            reason = L"Connect timed out";
        } else {
            int error = 0;
            int length = sizeof(error);
            // Readiness only says that the connect has ended; the socket's pending error says how,
            // with 0 for connected.
            getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
            if (error == 0) {
                freeaddrinfo(found);
                return true;
            }
            reason = WinsockReason(L"Connect", error);
        }
        closesocket(socket_);
        // Reset so that a later Close does not close the same handle value a second time.
        socket_ = INVALID_SOCKET;
    }
    freeaddrinfo(found);
    return false;
}

bool TlsSession::Handshake(const std::string& host, uint32_t limitMs, std::wstring& reason)
{
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    ERR_clear_error();
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr) {
        reason = LibraryReason("TLS context");
        return false;
    }
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    // Partial writes let a call return after one record, so Write holds the lock for less time and
    // must advance by the count it gets. The second mode lets a retry pass the same bytes from
    // another address.
    SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const int roots = AddWindowsRootCertificates(SSL_CTX_get_cert_store(context_));
    XLOG(LogLevelDetail, L"TlsSession::Handshake", L"Trusted roots: %i\n", roots);
    ssl_ = SSL_new(context_);
    // The socket is only lent to the TLS connection: freeing that does not close it, Close does.
    if (ssl_ == nullptr || SSL_set_fd(ssl_, static_cast<int>(socket_)) != 1 || !ExpectPeerName(ssl_, host)) {
        reason = LibraryReason("TLS setup");
        return false;
    }
    SSL_set_connect_state(ssl_);
    for (;;) {
        // SSL_get_error also looks at this thread's error queue, so an old entry left there could
        // turn a plain "try again" into a failure.
        ERR_clear_error();
        const int result = SSL_connect(ssl_);
        if (result == 1)
            break;
        const int error = SSL_get_error(ssl_, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            fatal_ = true;
            // Asked before the error queue, because a refused certificate has a more telling
            // reason here than the general handshake error.
            const long verified = SSL_get_verify_result(ssl_);
            if (verified != X509_V_OK) {
                reason = L"Certificate refused: " + ToWide(X509_verify_cert_error_string(verified));
                ERR_clear_error();
            } else {
                reason = LibraryReason("TLS handshake");
            }
            return false;
        }
        if (!WaitSocket(error == SSL_ERROR_WANT_WRITE, Remaining(deadline), error == SSL_ERROR_WANT_WRITE ? 100 : 10)) {
            reason = L"TLS handshake timed out";
            return false;
        }
    }
    established_ = true;
    // From now on the event announces what the reader waits for; writers wait on the socket itself.
    WSAEventSelect(socket_, ready_.Get(), FD_READ | FD_CLOSE);
    return true;
}

bool TlsSession::Open(const std::string& host, uint16_t port, uint32_t limitMs, std::wstring& reason)
{
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    // The handshake gets only what the connect left over: of 10,000 ms, a connect that took 1,500
    // leaves 8,500.
    if (!Connect(host, port, limitMs, reason) || !Handshake(host, Remaining(deadline), reason)) {
        Close();
        return false;
    }
    return true;
}

ptrdiff_t TlsSession::Read(uint8_t* into, size_t max, std::wstring& reason)
{
    for (;;) {
        int error;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stop_ || closed_)
                return -1;
            ERR_clear_error();
            size_t got = 0;
            // Tried before any wait because the library may already hold decrypted bytes that the
            // socket no longer announces. A 16,384-byte record read with a `max` of 4,096 fills
            // four calls, the last three without new data from the socket.
            if (SSL_read_ex(ssl_, into, max, &got) == 1)
                return static_cast<ptrdiff_t>(got);
            error = SSL_get_error(ssl_, 0);
            if (error == SSL_ERROR_ZERO_RETURN) {
                reason = L"Closed by the repository";
                return 0;
            }
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                fatal_ = true;
                reason = error == SSL_ERROR_SYSCALL ? WinsockReason(L"Receive", WSAGetLastError())
                                                    : LibraryReason("TLS read");
                return 0;
            }
        }
        // Waits with the lock released, so a writer can use the connection meanwhile. There is no
        // time limit, so false here means stopped or closed, and `reason` is left untouched.
        if (!WaitSocket(error == SSL_ERROR_WANT_WRITE, JobWait::kNoLimit, 100))
            return -1;
    }
}

bool TlsSession::Write(const void* bytes, size_t length, uint32_t limitMs)
{
    const auto* next = static_cast<const uint8_t*>(bytes);
    size_t left = length;
    // A length of 0 succeeds without touching the connection.
    while (left > 0) {
        int error;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The stop flag is not tested here: after Stop, a Write still succeeds as long as it
            // never has to wait.
            if (closed_ || ssl_ == nullptr)
                return false;
            ERR_clear_error();
            size_t written = 0;
            if (SSL_write_ex(ssl_, next, left, &written) == 1) {
                // Of 40,000 bytes a call may take 16,384, leaving 23,616 for the next round.
                // `limitMs` applies to each wait anew, not to the whole write.
                next += written;
                left -= written;
                continue;
            }
            error = SSL_get_error(ssl_, 0);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                fatal_ = true;
                XLOG(LogLevelError, L"TlsSession::Write", L"%s\n", LibraryReason("TLS write").c_str());
                return false;
            }
        }
        // Waiting for room, not for the reader's data: the reader keeps the event to itself.
        if (!WaitSocket(true, limitMs, 100))
            return false;
    }
    return true;
}

void TlsSession::Stop()
{
    // Set before the event is signalled, so the reader it wakes finds the flag. No lock is taken,
    // so Stop does not wait for a library call in progress.
    stop_ = true;
    SetEvent(ready_.Get());
}

void TlsSession::Close()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_)
            return;
        // Set under the lock that Read and Write hold while testing it, so neither can enter the
        // library once the socket is being closed.
        closed_ = true;
        // A close notice needs a finished handshake, and the library forbids a shutdown after a
        // fatal error. It is sent without waiting for the peer's answer.
        if (ssl_ != nullptr && established_ && !fatal_) {
            ERR_clear_error();
            SSL_shutdown(ssl_);
            ERR_clear_error();
        }
        // The handle value stays: the other side's readiness test may still hold it, and meets an
        // error there, which sends it back here to find the connection closed.
        if (socket_ != INVALID_SOCKET)
            closesocket(socket_);
    }
    SetEvent(ready_.Get());
}
