#include "SSL/OSSL.h"

#include "Base/LogFormat.h"
#include "Class/XLog.h"
#include "SSL/TlsSession.h"
#include "Base/SEException.h"
#include "Base/ThreadGuard.h"

#include <vector>

namespace {

// One TLS record holds at most 16,384 bytes, and one read returns at most one record.
constexpr size_t kTextRead = 64 * 1024;

// Reads until the session ends: payload bytes straight into the payload's room, everything else
// as text for the hand-off. Returns the reason the session ended (empty: stopped by our side).
std::wstring ReceiveLoop(TlsSession& tls, ReplyHandOff& handOff, uint32_t writeLimitMs)
{
    std::vector<uint8_t> text(kTextRead);
    for (;;) {
        size_t room = 0;
        uint8_t* payload = handOff.PayloadRoom(room);
        uint8_t* into = payload != nullptr ? payload : text.data();
        std::wstring reason;
        const ptrdiff_t got = tls.Read(into, payload != nullptr ? room : text.size(), reason);
        if (got < 0)
            return std::wstring();
        if (got == 0) {
            DebugOutput(L"--- Disconnected !\r\n\r\n");
            return reason;
        }
        if (payload != nullptr) {
            handOff.PayloadRead(static_cast<size_t>(got));
            continue;
        }
        const ReplyHandOff::Actions actions = handOff.TakeText(text.data(), static_cast<size_t>(got));
        if (actions.end)
            return actions.reason;
        if (actions.sendLoginLine) {
            const std::string& line = handOff.LoginLine();
            if (!tls.Write(line.data(), line.size(), writeLimitMs))
                return L"the login line could not be written";
        }
    }
}

} // namespace

void openssl_r(OSSL& client)
{
    InstallSeTranslator();
    DebugOutput(L"Receive Thread Launched\r\n");
    std::wstring reason = L"the receive thread failed";
    RunThreadGuarded(L"openssl_r", [&] { reason = ReceiveLoop(*client.tls_, client.handOff_, client.timeout); });
    // On every way out: whoever waits is released, and nothing more is read or written.
    if (!client.handOff_.Ended() && !reason.empty())
        XLOG(LogLevelError, L"openssl_r", L"Session %i ended: %s\n", client.number_, reason.c_str());
    client.handOff_.End(reason.empty() ? L"stopped" : reason);
    client.handOff_.ReceiverStopped();
    client.tls_->Close();
}
