/*
 * Chooses the text of one record's row: a backup's start and records of other kinds keep their
 * title, while a backup's later record is named by the first lines of its message, or by its phase
 * when the message is blank.
 */
#include "Class/SessionLogRowText.h"

#include "Class/XEvent.h"

#include <vector>

namespace {

const wchar_t kNotCompleted[] = L"Backup did NOT complete successfully";

std::wstring Trimmed(const std::wstring& line)
{
    const wchar_t* const blanks = L" \t\r\n";
    const size_t first = line.find_first_not_of(blanks);
    if (first == std::wstring::npos)
        return {};
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// The message's lines that hold more than blanks, trimmed, up to `wanted` of them.
std::vector<std::wstring> FirstLines(const std::wstring& message, size_t wanted)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start <= message.size() && lines.size() < wanted) {
        size_t end = message.find(L'\n', start);
        if (end == std::wstring::npos)
            end = message.size();
        std::wstring line = Trimmed(message.substr(start, end - start));
        if (!line.empty())
            lines.push_back(std::move(line));
        // At the last line `end` is the message's size, so `start` passes it and the loop ends.
        start = end + 1;
    }
    return lines;
}

} // namespace

std::wstring SessionLogRowText(const std::wstring& title, int32_t depth, int32_t phase, const std::wstring& message)
{
    if (depth != EventCategoryBackup || phase == EventStarted)
        return title;
    const std::vector<std::wstring> lines = FirstLines(message, 2);
    if (lines.empty())
        return phase == EventFinished ? L"Backup Completed Successfully" : kNotCompleted;
    // "Backup did NOT complete successfully" followed by "Disk full" shows as both, joined by a
    // colon. The comparison is exact: a headline with more text on its line shows alone.
    if (lines[0] == kNotCompleted && lines.size() > 1)
        return lines[0] + L": " + lines[1];
    return lines[0];
}
