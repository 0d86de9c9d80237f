/*
 * Turns version lines into comparable numbers and picks an update from a list of them. Parse
 * splits a line at its dots, reads three numbers and a suffix, and folds the numbers into one
 * value. ChooseUpdate parses the list lines in turn with a new UpdateVersion for each, logs the
 * ones it can't read, and compares the rest with the running version.
 */
#include "Util/Update/UpdateVersion.h"

#include <cstdlib>

namespace {

std::vector<std::string> SplitDots(const std::string& text)
{
    std::vector<std::string> pieces(1);
    for (const char c : text) {
        if (c == '.')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

// A decimal number after leading blanks, up to the first non-digit (none: 0). False when it does
// not fit a 32-bit number.
bool ReadNumber(const std::string& text, int32_t& value)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    int64_t number = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        number = number * 10 + (text[at] - '0');
        // Tested after each digit, so the 64-bit number can't overflow however long the digit run
        // is; `value` stays untouched on failure.
        if (number > INT32_MAX)
            return false;
    }
    value = static_cast<int32_t>(number);
    return true;
}

bool Refuse(std::string* why, const char* reason)
{
    if (why != nullptr)
        *why = reason;
    return false;
}

} // namespace

bool UpdateVersion::Parse(const std::string& line, std::string* why)
{
    text = line.empty() ? std::string() : line.substr(0, line.size() - 1);
    parts = SplitDots(line);
    const bool stated = line.rfind("Version", 0) == 0;
    // "Version 3.00.003.R64" gives " 3", "00", "003" and "R64" from the 13 characters after the
    // word; ReadNumber skips the blank. A list line starts with a name part instead, which `first`
    // steps over.
    const std::vector<std::string> pieces = stated ? SplitDots(line.size() > 7 ? line.substr(7, 13) : std::string())
                                                   : parts;
    const size_t first = stated ? 0 : 1;
    if (pieces.size() < first + 4)
        return Refuse(why, "too few parts");
    if (!ReadNumber(pieces[first], major) || !ReadNumber(pieces[first + 1], minor) ||
        !ReadNumber(pieces[first + 2], build))
        return Refuse(why, "a number too large");
    // 3.00.005 becomes 300005. The sum needs 64 bits: a major of 21475 alone already exceeds
    // INT32_MAX.
    const int64_t whole = int64_t{major} * 100000 + int64_t{minor} * 1000 + build;
    if (whole > INT32_MAX)
        return Refuse(why, "a number too large");
    number = static_cast<int32_t>(whole);
    const std::string& suffix = pieces[first + 3];
    // The size test comes first because compare at index 1 throws on an empty suffix.
    is64 = suffix.size() >= 3 && suffix.compare(1, 2, "64") == 0 ? 1 : 0;
    release = suffix.rfind("B", 0) == 0 ? 0 : 1;
    return true;
}

int ChooseUpdate(const std::vector<std::string>& lines, const UpdateVersion& running, bool betas,
                 const std::function<void(const std::string&)>& log)
{
    // Written as i + 1 because size() - 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        UpdateVersion available;
        std::string why;
        if (!available.Parse(lines[i], &why)) {
            log("Skipped list line " + lines[i] + " (" + why + ")\n");
            continue;
        }
        log("Available Version " + available.text + "\n");
        if (available.is64 != running.is64 || available.number <= running.number)
            continue;
        log("Newer Version " + available.text + "\n");
        if (available.release) {
            log("Newer Release Version " + available.text + "\n");
            return static_cast<int>(i);
        }
        if (betas)
            return static_cast<int>(i);
    }
    return -1;
}
