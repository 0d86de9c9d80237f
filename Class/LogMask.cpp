#include "Class/LogMask.h"

#include "Class/XUser.h"
#include "Base/TextConvert.h"

#include <cwctype>

namespace {

constexpr wchar_t kMask[] = L"********";
// A token shorter than this is no digest (an unset phrase reads "<>"): nothing is masked.
constexpr size_t kShortestToken = 3;

bool SameAt(const std::wstring& text, size_t at, const std::wstring& token)
{
    for (size_t i = 0; i < token.size(); ++i) {
        if (std::towupper(text[at + i]) != std::towupper(token[i]))
            return false;
    }
    return true;
}

} // namespace

std::wstring MaskedForLog(const std::wstring& text)
{
    const std::wstring token = ToWide(g_User.phraseMd5Hex);
    if (token.size() < kShortestToken || text.size() < token.size())
        return text;
    std::wstring masked;
    masked.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        if (at + token.size() <= text.size() && SameAt(text, at, token)) {
            masked += kMask;
            at += token.size();
        } else {
            masked += text[at++];
        }
    }
    return masked;
}

std::wstring MaskedForLog(const std::string& text)
{
    return MaskedForLog(ToWide(text));
}
