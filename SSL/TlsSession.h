#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "Base/ScopedHandle.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// One TLS connection to a repository host: TLS 1.2 at least, the peer verified against the
// system's trusted roots and the host name the user gave, all set up within a time limit so a
// host that does not answer never holds its caller.
//
// It owns the socket, the TLS context and connection, and the event that announces the socket's
// readiness. One thread reads (the session's receive thread) while another writes (the command
// side): the socket never blocks and every call into the TLS connection is made under one lock,
// held only for the call, so neither side waits on the other's I/O. Stop and Close may be called
// from any thread; the object goes once the reader has ended.
class TlsSession {
public:
    TlsSession();
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Connects to `host`:`port` and completes a verified handshake within `limitMs`. False, with
    // the reason in `reason`, when the host can't be reached, the handshake fails or takes longer,
    // or the certificate is not trusted or names another host: nothing has been sent then.
    bool Open(const std::string& host, uint16_t port, uint32_t limitMs, std::wstring& reason);

    // Reads at most `max` bytes, waiting until some arrive: the count read; 0 when the connection
    // ended (closed by the peer, or failed: `reason` tells); -1 once stopped or closed here.
    ptrdiff_t Read(uint8_t* into, size_t max, std::wstring& reason);
    // Writes all `length` bytes; false when the connection failed, was closed, or took in nothing
    // for `limitMs`.
    bool Write(const void* bytes, size_t length, uint32_t limitMs);

    // Wakes a Read that waits and makes it and every later one return -1.
    void Stop();
    // Ends the connection (a close notice when it is whole, then the socket); a Read waiting wakes.
    void Close();
    bool Closed() const { return closed_.load(); }

private:
    bool Connect(const std::string& host, uint16_t port, uint32_t limitMs, std::wstring& reason);
    bool Handshake(const std::string& host, uint32_t limitMs, std::wstring& reason);
    // Waits until the socket can be read (or written); false when stopped, closed or out of time.
    bool WaitSocket(bool write, uint32_t limitMs, uint32_t sliceMs);
    // The reason of the last failed call on the calling thread, from the library's error queue.
    std::wstring LibraryReason(const char* step) const;

    SOCKET socket_ = INVALID_SOCKET;
    ScopedHandle ready_;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    std::mutex lock_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    // The connection failed inside the library: no close notice may be sent on it.
    bool fatal_ = false;
    bool established_ = false;
};
