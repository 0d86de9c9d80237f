#include "Class/LogMask.h"

#include "Class/XUser.h"
#include "Base/TextConvert.h"

#include <algorithm>
#include <cwctype>

namespace {

constexpr wchar_t kMask[] = L"********";
constexpr size_t kMaskLength = sizeof(kMask) / sizeof(kMask[0]) - 1;
// A token shorter than this is no digest (an unset phrase reads "<>"): nothing is masked for it.
constexpr size_t kShortestToken = 3;
// The digits of a digest field in a stored chunk's name: "DIGEST.TOKEN.SEALED", "DIGEST.TOKEN.zip".
constexpr size_t kFieldDigits = 32;

bool IsHexDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

bool AllHex(const wchar_t* text, size_t count)
{
    return std::all_of(text, text + count, IsHexDigit);
}

// Whether the token of `length` characters at `token` stands at text[at], in any case.
bool TokenAt(const wchar_t* text, size_t length, size_t at, const char* token, size_t tokenLength)
{
    if (tokenLength < kShortestToken || length - at < tokenLength)
        return false;
    for (size_t i = 0; i < tokenLength; ++i) {
        if (std::towupper(text[at + i]) != std::towupper(static_cast<unsigned char>(token[i])))
            return false;
    }
    return true;
}

// The length of the longest of the tokens standing at text[at]; 0 when none does.
size_t TokenLengthAt(const wchar_t* text, size_t length, size_t at, const TokenSnapshot& tokens)
{
    size_t longest = 0;
    for (size_t i = 0; i < tokens.count; ++i) {
        if (tokens.length[i] > longest && TokenAt(text, length, at, tokens.text[i], tokens.length[i]))
            longest = tokens.length[i];
    }
    return longest;
}

// A token field begins at text[at]: 32 digits there, behind a dot behind 32 digits as already
// written out (a field just masked is no digest, so a chunk's third field stays as it is).
bool FieldAt(const wchar_t* text, size_t length, size_t at, const wchar_t* out, size_t written)
{
    return length - at >= kFieldDigits && written > kFieldDigits && out[written - 1] == L'.' &&
           AllHex(out + written - 1 - kFieldDigits, kFieldDigits) && AllHex(text + at, kFieldDigits);
}

} // namespace

size_t MaskForLog(const wchar_t* text, size_t length, wchar_t* out, size_t capacity, bool cutAtEnd)
{
    if (capacity == 0)
        return 0;
    // The tokens are copied out under their own lock, into this call's stack: nothing allocates,
    // and a login changing the phrase meanwhile gives the old token or the new one whole, both
    // masked.
    TokenSnapshot tokens;
    g_User.phraseMd5Hex.Snapshot(tokens);
    // Where a run of hexadecimal digits reaches a cut end: the text behind it is gone, so it may be
    // the beginning of a token or of a field, and none of it is shown.
    size_t cutRun = length;
    if (cutAtEnd) {
        while (cutRun > 0 && IsHexDigit(text[cutRun - 1]))
            --cutRun;
    }
    const size_t room = capacity - 1;
    size_t written = 0;
    auto put = [&](const wchar_t* from, size_t count) {
        count = std::min(count, room - written);
        std::copy(from, from + count, out + written);
        written += count;
    };
    size_t at = 0;
    while (at < length && written < room) {
        if (at == cutRun) {
            put(kMask, kMaskLength);
            at = length;
        } else if (const size_t matched = TokenLengthAt(text, length, at, tokens)) {
            put(kMask, kMaskLength);
            at += matched;
        } else if (FieldAt(text, length, at, out, written)) {
            put(kMask, kMaskLength);
            at += kFieldDigits;
        } else {
            out[written++] = text[at++];
        }
    }
    out[written] = 0;
    return written;
}

std::wstring MaskedForLog(const std::wstring& text)
{
    // A token shorter than the mask makes the text longer.
    std::wstring masked(text.size() + (text.size() / kShortestToken + 1) * kMaskLength + 1, L'\0');
    masked.resize(MaskForLog(text.data(), text.size(), &masked[0], masked.size()));
    return masked;
}

std::wstring MaskedForLog(const std::string& text)
{
    return MaskedForLog(ToWide(text));
}
