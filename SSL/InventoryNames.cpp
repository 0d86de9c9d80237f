/*
 * Reads the run's date and time out of a name and gives back either the text up to its end or the
 * time as one number. Both public functions go through ReadRunFields, which checks the user's part
 * first. They set their result only on success.
 */
#include "SSL/InventoryNames.h"

#include "SSL/InputChecks.h"

#include <windows.h>

namespace {

// The six numbers after "NAME-", and where the last one ends.
bool ReadRunFields(const std::string& name, const std::string& user, int (&fields)[6], size_t& end)
{
    if (!IsUserInventoryName(name, user))
        return false;
    size_t at = user.size() + 1;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (at >= name.size() || name[at] != '-')
                return false;
            ++at;
        }
        // "%04d" for the year, "%02d" for the others.
        const size_t digits = i == 0 ? 4 : 2;
        const size_t start = at;
        long value = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - start < digits)
            value = value * 10 + (name[at++] - '0');
        // A field needs at least one digit and no more than its width: a month of "5" passes,
        // "123" fails.
        if (at == start || (at < name.size() && name[at] >= '0' && name[at] <= '9'))
            return false;
        fields[i] = static_cast<int>(value);
    }
    // What follows the sixth field is left unchecked: "ANN-2024-01-02-03-04-05-C" gives 23, the
    // index of the last "-".
    end = at;
    return true;
}

} // namespace

bool RunPrefixOfName(const std::string& name, const std::string& user, std::string& prefix)
{
    int fields[6];
    size_t end = 0;
    if (!ReadRunFields(name, user, fields, end))
        return false;
    prefix = name.substr(0, end);
    return true;
}

bool RunTimeOfName(const std::string& name, const std::string& user, uint64_t& time)
{
    int fields[6];
    size_t end = 0;
    if (!ReadRunFields(name, user, fields, end))
        return false;
    SYSTEMTIME date = {};
    date.wYear = static_cast<WORD>(fields[0]);
    date.wMonth = static_cast<WORD>(fields[1]);
    date.wDay = static_cast<WORD>(fields[2]);
    date.wHour = static_cast<WORD>(fields[3]);
    date.wMinute = static_cast<WORD>(fields[4]);
    date.wSecond = static_cast<WORD>(fields[5]);
    FILETIME converted;
    // The field reader checks digits, not ranges, so a month of 13 gets this far and is refused
    // here.
    if (!SystemTimeToFileTime(&date, &converted))
        return false;
    time = (static_cast<uint64_t>(converted.dwHighDateTime) << 32) | converted.dwLowDateTime;
    return true;
}
