/*
 * Turns the dash-separated name of a backup into the text a list row shows, falling back to the
 * bare name when it has too few fields. One helper does the splitting and drops empty fields, so
 * doubled dashes do not add to the count.
 */
#include "Controls/List/OrvelList.h"
#include "Base/DialogPort.h"

#include <stdexcept>

namespace {

std::vector<std::wstring> NonEmptyFields(const std::wstring& text, wchar_t separator)
{
    std::vector<std::wstring> fields;
    size_t start = 0;
    // The last field sets start to size + 1, which ends the loop; a trailing separator leaves an
    // empty field, which is dropped.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::wstring::npos)
            end = text.size();
        if (end > start)
            fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

} // namespace

// The date and time are the last six fields: a user name may itself hold dashes, the time never.
std::wstring FormatBackupName(const std::wstring& name)
{
    const std::vector<std::wstring> fields = NonEmptyFields(name, L'-');
    // Below six fields the subtraction that follows would wrap round.
    // "a-b-2024-03-05-14-07-09.bak" has eight, so f1 is 2 and the result is "Backup at 03/05/2024
    // 14:07:09".
    if (fields.size() < 7)
        throw std::out_of_range("a backup name has fewer than seven fields");
    const size_t f1 = fields.size() - 6;
    const std::wstring& year = fields[f1];
    const std::wstring& month = fields[f1 + 1];
    const std::wstring& day = fields[f1 + 2];
    const std::wstring& hour = fields[f1 + 3];
    const std::wstring& minute = fields[f1 + 4];
    const std::vector<std::wstring> last = NonEmptyFields(fields[f1 + 5], L'.');
    const std::wstring second = last.empty() ? std::wstring() : last[0];
    return L"Backup at " + month + L"/" + day + L"/" + year + L" " + hour + L":" + minute + L":" + second;
}

std::wstring BackupNameOrRaw(const std::wstring& name)
{
    try {
        return FormatBackupName(name);
    } catch (const std::out_of_range&) {
        return name;
    }
}
