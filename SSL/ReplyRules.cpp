#include "SSL/ReplyRules.h"

#include <climits>

namespace {

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Whether the line (with its line break) ends a reply; `first` says it opens the reply.
bool EndsReply(const std::string& line, bool first)
{
    if (Contains(line, "SendUp ") || Contains(line, kCommandPrompt))
        return true;
    // "Receive" must appear in the line's first 8 characters, and only a reply's first line counts:
    // a "Receive" behind other text is not an announcement.
    if (first) {
        const size_t at = line.find("Receive");
        if (at != std::string::npos && at + 7 <= 8)
            return true;
        // A chunk the repository holds already: the whole answer, nothing follows it.
        if (line.rfind("Exists!", 0) == 0)
            return true;
    }
    return Contains(line, "Validate Inventory Fail!\r\n") || Contains(line, "Valid Inventory!\r\n");
}

std::vector<std::string> Split(const std::string& text, const char* separators)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of(separators, start);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start)
            pieces.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return pieces;
}

} // namespace

LoginAnswer ClassifyLoginAnswer(const std::string& answer)
{
    LoginAnswer result;
    if (StartsWith(answer, "Authorized")) {
        result.authorized = true;
        // The prompt may follow in the same write: the session is ready at once then.
        result.ready = Contains(answer, kCommandPrompt);
    } else if (StartsWith(answer, kCommandPrompt)) {
        result.authorized = true;
        result.ready = true;
    } else if (StartsWith(answer, kLoginPrompt)) {
        result.prompt = true;
    } else {
        result.message = true;
    }
    return result;
}

size_t CompleteReplyLength(const std::string& pending, size_t* judged)
{
    size_t start = judged != nullptr ? *judged : 0;
    while (start < pending.size()) {
        const size_t end = pending.find('\n', start);
        if (end == std::string::npos)
            break;
        if (EndsReply(pending.substr(start, end + 1 - start), start == 0))
            return end + 1;
        start = end + 1;
    }
    if (judged != nullptr)
        *judged = start;
    return 0;
}

bool ParseCount(const std::string& text, int32_t& count)
{
    if (text.empty() || text.size() > 10)
        return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > INT32_MAX)
        return false;
    count = static_cast<int32_t>(value);
    return true;
}

std::vector<std::string> SplitTokens(const std::string& text)
{
    return Split(text, " \r\n");
}

std::vector<std::string> SplitLines(const std::string& text)
{
    return Split(text, "\r\n");
}
