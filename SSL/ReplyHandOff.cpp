#include "SSL/ReplyHandOff.h"

#include "Base/LogFormat.h"
#include "Class/XInventory.h"
#include "SSL/ReplyRules.h"
#include "Base/TextConvert.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A login answer longer than this without its line break is not a login answer.
constexpr size_t kMaxLoginText = 64 * 1024;

} // namespace

ReplyHandOff::ReplyHandOff() : receiveDone_(MakeAutoResetEvent()) {}

JobWait RunningJobWait()
{
    JobWait wait;
    XInventory* inventory = g_Inventory;
    if (inventory != nullptr && (inventory->backupRunning || inventory->restoreRunning))
        wait.WatchFailed(&inventory->statistics.failed);
    else
        wait.IgnoreJob();
    return wait;
}

JobWait ReplyHandOff::CommandWait(uint32_t limitMs) const
{
    JobWait wait = RunningJobWait();
    wait.WakeOn(receiveDone_.Get()).Slice(100).PeerEnded([this] { return ended_.load(); });
    // Written before the wait asks again whether it is ready, read after the receive thread has
    // handed in under the lock: a hand-in is either seen by that look or wakes the sleep.
    wait.Announce([this](bool waiting) { waiting_.store(waiting); });
    if (limitMs != JobWait::kNoLimit)
        wait.Limit(limitMs);
    return wait;
}

bool ReplyHandOff::GrowRoom()
{
    // The first step covers most user files and chunks in one allocation.
    constexpr size_t kFirstRoom = 1024 * 1024;
    const size_t wanted = std::min(static_cast<size_t>(expected_), std::max(kFirstRoom, 2 * payload_.size()));
    if (wanted <= payload_.size())
        return payload_.size() > static_cast<size_t>(received_);
    try {
        payload_.resize(wanted);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

size_t ReplyHandOff::TakePayloadBytes(const uint8_t* bytes, size_t length, bool& noRoom)
{
    size_t taken = 0;
    while (binary_ && taken < length && received_ < expected_) {
        if (payload_.size() <= static_cast<size_t>(received_) && !GrowRoom()) {
            noRoom = true;
            return taken;
        }
        const size_t room = std::min(static_cast<size_t>(expected_), payload_.size()) - received_;
        const size_t take = std::min(length - taken, room);
        std::memcpy(payload_.data() + received_, bytes + taken, take);
        received_ += static_cast<int32_t>(take);
        taken += take;
        ++progress_;
        if (received_ == expected_) {
            payloadDone_ = true;
            binary_ = false;
        }
    }
    return taken;
}

ReplyHandOff::Actions ReplyHandOff::TakeText(const uint8_t* bytes, size_t length)
{
    Actions actions;
    bool signal = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (ended_)
            return actions;
        bool noRoom = false;
        const size_t taken = TakePayloadBytes(bytes, length, noRoom);
        if (noRoom) {
            actions.end = true;
            actions.reason = L"no room for the payload";
            length = 0;
        }
        signal = taken > 0 && payloadDone_;
        bytes += taken;
        length -= taken;
        if (length > 0) {
            // Text ends at a zero byte; payloads never do.
            const void* zero = std::memchr(bytes, 0, length);
            const size_t textLength = zero != nullptr ? static_cast<const uint8_t*>(zero) - bytes : length;
            const std::string text(reinterpret_cast<const char*>(bytes), textLength);
            actions = phase_ == Phase::Login ? TakeLoginText(text) : TakeReplyText(text);
            signal = true;
        }
    }
    if (actions.end)
        End(actions.reason);
    else if (signal)
        Signal();
    return actions;
}

ReplyHandOff::Actions ReplyHandOff::TakeLoginText(const std::string& text)
{
    Actions actions;
    loginText_ += text;
    // An answer is written whole and ends with a line break; until it has come, wait for more.
    if (loginText_.empty() || loginText_.back() != '\n') {
        if (loginText_.size() > kMaxLoginText) {
            actions.end = true;
            actions.reason = L"Login answer too long";
        }
        return actions;
    }
    const std::string answer = std::move(loginText_);
    loginText_.clear();
    const LoginAnswer kind = ClassifyLoginAnswer(answer);
    if (kind.authorized) {
        if (gaveUp_) {
            actions.end = true;
            actions.reason = L"Login accepted after its wait had ended";
            return actions;
        }
        connected = 1;
        authorised = 1;
        if (kind.ready) {
            loginReady_ = true;
            phase_ = Phase::Text;
            // Whatever follows the prompt opens the first reply.
            const size_t at = answer.find(kCommandPrompt);
            if (at != std::string::npos)
                return TakeReplyText(answer.substr(at + std::strlen(kCommandPrompt)));
        }
    } else if (kind.prompt) {
        if (++prompts_ > 2) {
            DebugOutput(L"-- Disconnected !\r\n\r\n");
            actions.end = true;
            actions.reason = L"Login asked for a third time";
        } else {
            actions.sendLoginLine = true;
        }
    } else {
        message_ = ToWide(answer);
        refused_ = true;
    }
    return actions;
}

ReplyHandOff::Actions ReplyHandOff::TakeReplyText(const std::string& text)
{
    Actions actions;
    pending_ += text;
    for (;;) {
        const size_t length = CompleteReplyLength(pending_, &judged_);
        if (length == 0)
            break;
        replies_.push_back(pending_.substr(0, length));
        pending_.erase(0, length);
        judged_ = 0;
    }
    if (pending_.size() > kMaxPendingText) {
        actions.end = true;
        actions.reason = L"Reply too long";
    }
    return actions;
}

uint8_t* ReplyHandOff::PayloadRoom(size_t& room)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!binary_ || received_ >= expected_ || ended_)
        return nullptr;
    // Without room the read goes to the text buffer, where TakeText tries again and ends the
    // session when it can't grow either.
    if (payload_.size() <= static_cast<size_t>(received_) && !GrowRoom())
        return nullptr;
    room = std::min(static_cast<size_t>(expected_), payload_.size()) - received_;
    return payload_.data() + received_;
}

void ReplyHandOff::PayloadRead(size_t length)
{
    bool done = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        received_ += static_cast<int32_t>(length);
        ++progress_;
        if (received_ >= expected_) {
            payloadDone_ = true;
            binary_ = false;
            done = true;
        }
    }
    if (done)
        Signal();
}

void ReplyHandOff::BeginLogin(std::string loginLine)
{
    std::lock_guard<std::mutex> hold(lock_);
    loginLine_ = std::move(loginLine);
    phase_ = Phase::Login;
}

LoginEnd ReplyHandOff::WaitLogin(uint32_t limitMs)
{
    const WaitEnd end = CommandWait(limitMs).Until([this] {
        std::lock_guard<std::mutex> hold(lock_);
        return loginReady_ || refused_;
    });
    std::lock_guard<std::mutex> hold(lock_);
    if (loginReady_ && !ended_)
        return LoginEnd::LoggedIn;
    if (refused_)
        return LoginEnd::Refused;
    switch (end) {
    case WaitEnd::TimedOut:
        return LoginEnd::TimedOut;
    case WaitEnd::JobEnded:
        return LoginEnd::JobEnded;
    default:
        return LoginEnd::Ended;
    }
}

void ReplyHandOff::GiveUpLogin()
{
    std::lock_guard<std::mutex> hold(lock_);
    gaveUp_ = true;
}

std::wstring ReplyHandOff::Message() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return message_;
}

WaitEnd ReplyHandOff::WaitReply(uint32_t limitMs, std::string& reply)
{
    const WaitEnd end = CommandWait(limitMs).Until([this] {
        std::lock_guard<std::mutex> hold(lock_);
        return !replies_.empty();
    });
    std::lock_guard<std::mutex> hold(lock_);
    if (replies_.empty())
        return end == WaitEnd::Ready ? WaitEnd::PeerEnded : end;
    reply = std::move(replies_.front());
    replies_.pop_front();
    return WaitEnd::Ready;
}

bool ReplyHandOff::ExpectPayload(int32_t count)
{
    std::lock_guard<std::mutex> hold(lock_);
    // An ended session's receive thread may still be reading into the room it was given last.
    if (ended_ || count < 0)
        return false;
    // The room the last payload left serves this one too; it grows as bytes arrive (a server's
    // announcement alone must not claim up to the whole limit), never before.
    expected_ = count;
    received_ = 0;
    payloadDone_ = count == 0;
    binary_ = count > 0;
    return true;
}

WaitEnd ReplyHandOff::WaitPayload(uint32_t stallMs)
{
    for (;;) {
        const uint64_t seen = progress_.load();
        const WaitEnd end = CommandWait(stallMs).Until([&] {
            std::lock_guard<std::mutex> hold(lock_);
            return payloadDone_ || progress_.load() != seen;
        });
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (payloadDone_)
                return WaitEnd::Ready;
        }
        // Bytes came: the limit starts again; a payload is given up only when it stalls.
        if (end != WaitEnd::Ready)
            return end;
    }
}

void ReplyHandOff::EndPayload()
{
    std::lock_guard<std::mutex> hold(lock_);
    binary_ = false;
}

bool ReplyHandOff::ReceiverMayWrite() const
{
    // A payload that ended early may still have a read of the receive thread going into its room.
    return !receiverStopped_ && (binary_ || !payloadDone_);
}

void ReplyHandOff::ReleasePayload(bool receiverJoined)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!receiverJoined && ReceiverMayWrite())
        return;
    // The count received stays: callers read how much the last payload brought.
    std::vector<uint8_t>().swap(payload_);
}

void ReplyHandOff::BeginTransfer()
{
    std::lock_guard<std::mutex> hold(lock_);
    transferOpen_ = true;
}

void ReplyHandOff::EndTransfer(bool keepRoom)
{
    std::lock_guard<std::mutex> hold(lock_);
    transferOpen_ = false;
    ReleaseIfIdle(keepRoom);
}

void ReplyHandOff::ReceiverStopped()
{
    std::lock_guard<std::mutex> hold(lock_);
    receiverStopped_ = true;
    ReleaseIfIdle(false);
}

void ReplyHandOff::ReleaseIfIdle(bool keepRoom)
{
    // An ended session takes no more payloads: its room is of no further use.
    if (transferOpen_ || (keepRoom && !ended_) || ReceiverMayWrite())
        return;
    std::vector<uint8_t>().swap(payload_);
}

size_t ReplyHandOff::PayloadRoomSize() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return payload_.size();
}

int32_t ReplyHandOff::PayloadReceived() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
}

void ReplyHandOff::End(const std::wstring& reason)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!ended_.exchange(true))
            endReason_ = reason;
        connected = 0;
        authorised = 0;
        binary_ = false;
    }
    // Rare, and the one wake-up every waiter must get.
    SetEvent(receiveDone_.Get());
}

std::wstring ReplyHandOff::EndReason() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return endReason_;
}
