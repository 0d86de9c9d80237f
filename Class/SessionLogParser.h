#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct SessionLogEntry;

// Reads the records of one event log from its bytes, fed in pieces as they are read, into an
// entry's sequences. The file is UTF-16LE after the byte-order mark FF FE; a record runs up to
// and including its closing "|" and carriage return; its pieces are split at "|": the prefix,
// title, depth, mark, phase and level, then the message, which is everything up to the closing
// bar (it may hold bars of its own). Empty pieces count. A record with fewer pieces, one longer
// than the record limit, or one cut off at the end of the file is skipped; the others are kept.
// Used by one thread at a time.
class SessionLogParser {
public:
    explicit SessionLogParser(SessionLogEntry& entry) : entry_(entry) {}

    // False once the first two bytes are not the byte-order mark (then nothing is appended).
    bool Feed(const uint8_t* bytes, size_t size);
    // Ends the file: a piece after the last complete record is judged like one. False when the
    // file had no byte-order mark.
    bool Finish();

    // The record buffer's size in bytes.
    static constexpr size_t kRecordLimit = 10000;

private:
    void TakeUnit(wchar_t unit);
    void EndRecord();

    SessionLogEntry& entry_;
    uint8_t mark_[2] = {};
    size_t markBytes_ = 0;
    bool refused_ = false;
    bool halfUnit_ = false;
    uint8_t lowByte_ = 0;
    std::wstring record_;
    bool overLong_ = false;
    bool afterBar_ = false;
};

// Appends the record `text` (ending with "|" and a carriage return) to `entry` when it has all its
// pieces; false when it was skipped.
bool AppendSessionLogRecord(const std::wstring& text, SessionLogEntry& entry);
