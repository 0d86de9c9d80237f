#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Base/JobWait.h"
#include "Base/ScopedHandle.h"

// A wait of the repository client: it watches the job that runs (an abort or a failure ends it),
// or none when no job runs (a job that failed earlier leaves its flag set, and a login from the
// pages must not end because of it).
JobWait RunningJobWait();

// How the login of a session ended for the one who waits for it.
enum class LoginEnd { LoggedIn, Refused, Ended, TimedOut, JobEnded };

// The meeting point of a session's command side and its receive thread: the login's answers, the
// replies that came in whole, the payload being received, and whether the session has ended.
//
// The receive thread hands in what it reads (TakeText, or straight into the payload's room); the
// command side waits for a reply, the login or the payload. Everything is kept under one lock,
// held only for a step; the receive thread wakes the waiting side through the ReceiveDone event,
// and only when that side is asleep in its wait and has something to wake for (a reply, a login
// answer, a whole payload, the session's end): each wake-up is a request to the system, and a
// payload comes in many reads. A payload's progress alone wakes no one; the wait looks at it once
// a slice, which is all its stall limit needs.
// Owned by the protocol client; the receive thread uses it until it is joined.
class ReplyHandOff {
public:
    // Longest text kept without a whole reply in it: a server that never ends its reply must not
    // fill the memory.
    static constexpr size_t kMaxPendingText = 16 * 1024 * 1024;

    ReplyHandOff();
    ReplyHandOff(const ReplyHandOff&) = delete;
    ReplyHandOff& operator=(const ReplyHandOff&) = delete;

    // What the receive thread must do after handing text in.
    struct Actions {
        bool sendLoginLine = false;
        bool end = false;
        const wchar_t* reason = L"";
    };

    // --- receive thread ---
    // Bytes read as text: payload bytes first while a payload is due, the rest cut at a zero byte
    // and judged by the login's or the replies' rules.
    Actions TakeText(const uint8_t* bytes, size_t length);
    // Where the next read may go straight into the payload: null when no payload is due.
    uint8_t* PayloadRoom(size_t& room);
    // `length` bytes were read into the room PayloadRoom gave.
    void PayloadRead(size_t length);
    // The receive thread reads no more (the session has ended): the payload's room goes back,
    // unless a transfer still reads it (its end gives it back then).
    void ReceiverStopped();

    // --- command side ---
    // Starts the login phase with the line that answers each prompt.
    void BeginLogin(std::string loginLine);
    const std::string& LoginLine() const { return loginLine_; }
    LoginEnd WaitLogin(uint32_t limitMs);
    // The login's waiter has given up: an acceptance that comes later ends the session, so the
    // login's result and the session's state never disagree.
    void GiveUpLogin();
    // The text the server answered the login with (empty when none came).
    std::wstring Message() const;

    // Waits for the next whole reply; Ready with the reply in `reply`, or why not.
    WaitEnd WaitReply(uint32_t limitMs, std::string& reply);
    // A payload of `count` bytes is due (binary mode). Its room grows as its bytes arrive: an
    // announcement alone claims no memory.
    bool ExpectPayload(int32_t count);
    // Waits until the payload is whole; ends when the session ends or nothing came for `stallMs`.
    WaitEnd WaitPayload(uint32_t stallMs);
    // Leaves binary mode (after the wait, whatever its end).
    void EndPayload();
    int32_t PayloadReceived() const;
    const uint8_t* Payload() const { return payload_.data(); }
    // Gives the payload's memory back once the receive thread writes no more into it: when the last
    // payload came whole, or whatever its state once `receiverJoined`.
    void ReleasePayload(bool receiverJoined);
    // A transfer reads the payload's room, from before its announcement to its last look at the
    // bytes: meanwhile the session's end leaves the room alone.
    void BeginTransfer();
    // The transfer is over. Its room goes back when it is not to be kept for the next payload
    // (`keepRoom` false) or the session has ended, as soon as the receive thread writes no more into
    // it: at once when the payload came whole or the thread has stopped, else when it stops.
    void EndTransfer(bool keepRoom);
    // The bytes the payload's room holds now (received or not).
    size_t PayloadRoomSize() const;

    // --- either side ---
    // The session has ended: flags cleared, every waiter released. The first reason is kept.
    void End(const std::wstring& reason);
    bool Ended() const { return ended_.load(); }
    std::wstring EndReason() const;

    // Set together by a login that was accepted, cleared together when the session ends.
    std::atomic<uint8_t> connected{0};
    std::atomic<uint8_t> authorised{0};

private:
    enum class Phase { Login, Text };

    // The wait of the command side, woken by the receive thread, ended by the session's end.
    JobWait CommandWait(uint32_t limitMs) const;
    void Signal()
    {
        if (waiting_.load())
            SetEvent(receiveDone_.Get());
    }
    // Takes bytes of a due payload from the front of a read; returns how many it took. `noRoom`
    // is set when the room could not grow for them.
    size_t TakePayloadBytes(const uint8_t* bytes, size_t length, bool& noRoom);
    // Grows the room beyond the bytes received, doubling up to the payload's count. False when
    // the memory can't be had.
    bool GrowRoom();
    Actions TakeLoginText(const std::string& text);
    Actions TakeReplyText(const std::string& text);

    mutable std::mutex lock_;
    ScopedHandle receiveDone_;
    Phase phase_ = Phase::Login;
    std::string loginLine_;
    std::string loginText_;
    int prompts_ = 0;
    bool loginReady_ = false;
    bool refused_ = false;
    bool gaveUp_ = false;
    std::wstring message_;

    std::string pending_;
    size_t judged_ = 0;
    std::deque<std::string> replies_;

    // Whether a read of the receive thread may still go into the payload's room (under the lock).
    bool ReceiverMayWrite() const;
    // Gives the room back when no transfer reads it and nothing may write into it any more (under
    // the lock); `keepRoom` keeps it while the session goes on.
    void ReleaseIfIdle(bool keepRoom);

    std::vector<uint8_t> payload_;
    // A transfer reads the room (BeginTransfer to EndTransfer).
    bool transferOpen_ = false;
    // The receive thread has stopped: nothing more is written into the room.
    bool receiverStopped_ = false;
    bool binary_ = false;
    bool payloadDone_ = false;
    int32_t expected_ = 0;
    int32_t received_ = 0;
    std::atomic<uint64_t> progress_{0};

    std::atomic<bool> ended_{false};
    // The command side is asleep in its wait (announced by the wait itself).
    mutable std::atomic<bool> waiting_{false};
    std::wstring endReason_;
};

// One transfer of a payload on the command side, from before its announcement to the last look at
// its bytes: on every way out its room goes back (kept for the next payload only while the session
// goes on and `keepRoom` asks for it).
class PayloadTransfer {
public:
    PayloadTransfer(ReplyHandOff& handOff, bool keepRoom) : handOff_(handOff), keepRoom_(keepRoom)
    {
        handOff_.BeginTransfer();
    }
    ~PayloadTransfer() { handOff_.EndTransfer(keepRoom_); }
    PayloadTransfer(const PayloadTransfer&) = delete;
    PayloadTransfer& operator=(const PayloadTransfer&) = delete;

private:
    ReplyHandOff& handOff_;
    const bool keepRoom_;
};
