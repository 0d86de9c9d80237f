/*
 * Turns the bytes of a log into records: Feed checks the mark and pairs bytes into UTF-16 units,
 * TakeUnit collects units up to the closing sequence, and EndRecord hands the text to
 * AppendSessionLogRecord. What is unfinished stays in members between calls, so the input may be
 * cut anywhere. Finish comes last.
 */
#include "Class/SessionLogParser.h"

#include "Class/XEvent.h"

#include <cwchar>
#include <vector>

namespace {

constexpr size_t kRecordUnits = SessionLogParser::kRecordLimit / 2;
constexpr size_t kHeadPieces = 6; // prefix, title, depth, mark, phase, level

// A number as "%i" reads it (decimal, or octal and hexadecimal by their prefixes); 0 when none.
int32_t ReadNumber(const std::wstring& text)
{
    wchar_t* end = nullptr;
    // Base 0 lets the prefix decide: "12" gives 12, "0x10" gives 16 and "010" gives 8.
    const long value = std::wcstol(text.c_str(), &end, 0);
    return end == text.c_str() ? 0 : static_cast<int32_t>(value);
}

} // namespace

bool AppendSessionLogRecord(const std::wstring& text, SessionLogEntry& entry)
{
    if (text.size() < 2 || text.compare(text.size() - 2, 2, L"|\r") != 0)
        return false;
    std::vector<std::wstring> head;
    size_t start = 0;
    while (head.size() < kHeadPieces) {
        const size_t bar = text.find(L'|', start);
        // The closing bar is no separator: in "a|b|\r" it stands at size - 2, so only one piece is
        // found and the record is refused before anything is appended.
        if (bar == std::wstring::npos || bar >= text.size() - 2)
            return false;
        head.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    // All pieces are known by now, so the sequences grow together and one index fits them all.
    entry.records.push_back(text);
    entry.stamps.push_back(head[0]);
    entry.titles.push_back(head[1]);
    entry.depths.push_back(ReadNumber(head[2]));
    entry.marks.push_back(ReadNumber(head[3]));
    entry.phases.push_back(ReadNumber(head[4]));
    entry.levels.push_back(ReadNumber(head[5]));
    entry.messages.push_back(text.substr(start, text.size() - 2 - start));
    return true;
}

bool SessionLogParser::Feed(const uint8_t* bytes, size_t size)
{
    size_t at = 0;
    while (markBytes_ < 2 && at < size)
        mark_[markBytes_++] = bytes[at++];
    if (markBytes_ == 2 && (mark_[0] != 0xFF || mark_[1] != 0xFE))
        refused_ = true;
    if (refused_)
        return false;
    for (; at < size; ++at) {
        if (!halfUnit_) {
            lowByte_ = bytes[at];
            halfUnit_ = true;
            continue;
        }
        halfUnit_ = false;
        TakeUnit(static_cast<wchar_t>(lowByte_ | (bytes[at] << 8)));
    }
    return true;
}

void SessionLogParser::TakeUnit(wchar_t unit)
{
    // Past the limit the text is dropped, but the closing sequence is still looked for, so the
    // next record starts in the right place.
    if (record_.size() < kRecordUnits)
        record_ += unit;
    else
        overLong_ = true;
    // Every unit is looked at as the possible start of the closing sequence, also one that broke
    // the sequence before it.
    if (afterBar_ && unit == L'\r') {
        afterBar_ = false;
        EndRecord();
        return;
    }
    afterBar_ = unit == L'|';
}

void SessionLogParser::EndRecord()
{
    if (!overLong_)
        AppendSessionLogRecord(record_, entry_);
    record_.clear();
    overLong_ = false;
}

bool SessionLogParser::Finish()
{
    if (refused_ || markBytes_ < 2)
        return false;
    if (!record_.empty() && !overLong_)
        AppendSessionLogRecord(record_, entry_);
    record_.clear();
    return true;
}
