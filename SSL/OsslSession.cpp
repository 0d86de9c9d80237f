#include "SSL/OSSL.h"

#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "SSL/TlsSession.h"

namespace {

// Numbers the clients of the process, for the log.
std::atomic<int> g_ClientCount{0};

} // namespace

OSSL::OSSL() : number_(++g_ClientCount) {}

OSSL::~OSSL()
{
    Disconnect();
}

int OSSL::DestinationIndex() const
{
    return destination >= 0 ? destination : static_cast<int>(g_Environment.currentDestination);
}

std::wstring OSSL::Message() const
{
    return ownMessage_.empty() ? handOff_.Message() : ownMessage_;
}

void OSSL::EndSession(const std::wstring& reason)
{
    if (!handOff_.Ended())
        XLOG(LogLevelError, L"OSSL::EndSession", L"Session %i ended: %s\n", number_, reason.c_str());
    handOff_.End(reason);
    if (tls_)
        tls_->Stop();
    // Nothing more is read: the payload's room goes back as the thread stops (or, when a transfer
    // reads it, at the transfer's end).
    if (receiver_.joinable() && receiver_.get_id() != std::this_thread::get_id())
        receiver_.join();
}

void OSSL::DropLogin()
{
    EndSession(L"login dropped");
}

bool OSSL::SendLine(const std::string& line)
{
    if (!tls_ || handOff_.Ended())
        return false;
    if (!tls_->Write(line.data(), line.size(), timeout)) {
        XLOG(LogLevelError, L"OSSL::SendCMD", L"Failed Communication.\n");
        EndSession(L"the line could not be written");
        return false;
    }
    return true;
}

bool OSSL::Wait()
{
    XLOG(LogLevelError, L"OSSL::Wait", L"Timeout\n");
    return false;
}

bool OSSL::AwaitReply(uint32_t waitMs)
{
    reply_.clear();
    switch (handOff_.WaitReply(waitMs, reply_)) {
    case WaitEnd::Ready:
        return true;
    case WaitEnd::TimedOut:
        // A reply that comes later would be taken for the next command's: the session ends.
        Wait();
        EndSession(L"no reply in time");
        return false;
    case WaitEnd::JobEnded:
        EndSession(L"the job ended");
        return false;
    default:
        return false;
    }
}

bool OSSL::SendCMD(const std::string& line, uint32_t waitMs)
{
    reply_.clear();
    // A session that is not logged in (refused, or still in its login) takes no commands: the
    // server would read them as login lines.
    if (!LoggedIn())
        return false;
    try {
        if (!SendLine(line))
            return false;
        return AwaitReply(waitMs);
    } catch (...) {
        // A fault inside the library or out of memory: the exchange is lost, and with it the job's
        // data on this session.
        if (XInventory* inventory = g_Inventory) {
            inventory->statistics.Fail(JOB_DATA_UPLOAD_FAILED);
        }
        XLOG(LogLevelError, L"OSSL::SendCMD", L"Failed Communication.\n");
        EndSession(L"exception while sending");
        return false;
    }
}

bool OSSL::ReceivePayload(int32_t count)
{
    if (!handOff_.ExpectPayload(count)) {
        XLOG(LogLevelError, L"OSSL::ReceivePayload", L"No room for a payload of %i bytes\n", count);
        EndSession(L"no room for the payload");
        return false;
    }
    if (!SendLine("OK\r\n")) {
        handOff_.EndPayload();
        return false;
    }
    const WaitEnd end = handOff_.WaitPayload(timeout);
    handOff_.EndPayload();
    if (end == WaitEnd::Ready)
        return true;
    // Bytes of this payload may still come: nothing more can be read on this session.
    EndSession(end == WaitEnd::TimedOut ? L"the payload stalled" : L"the payload ended early");
    return false;
}

int OSSL::Disconnect()
{
    if (!tls_)
        return 1;
    if (!handOff_.Ended())
        tls_->Write("quit\r\n", 6, 100);
    handOff_.End(L"closed");
    tls_->Stop();
    if (receiver_.joinable())
        receiver_.join();
    tls_->Close();
    handOff_.ReleasePayload(true);
    return 1;
}
