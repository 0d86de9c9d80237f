/*
 * Converts text between UTF-16 and the ANSI code page, splits it at delimiters, and folds case for
 * names. Both conversions work in the same steps: cut at the first NUL, ask for the size, convert,
 * then restore the tail as NULs. The case helpers touch only ASCII letters, so their results don't
 * depend on the user's locale.
 */
#include "Base/TextConvert.h"

#include <windows.h>

namespace {

// Both conversions read the input as NUL-terminated text and keep the input's length beyond the
// first NUL as NUL padding, so a fixed-size buffer converts to a string of the same size.
template <typename Out, typename In>
Out PadBehindNul(Out converted, const In& input, size_t textLength)
{
    // An 8-byte buffer holding "abc" and five more bytes gives 3 characters plus 5 NULs, whatever
    // stood behind the first NUL. Without a NUL nothing is appended.
    converted.append(input.size() - textLength, 0);
    return converted;
}

} // namespace

std::wstring ToWide(const std::string& text)
{
    const size_t length = text.find('\0') == std::string::npos ? text.size() : text.find('\0');
    std::wstring result;
    // The system call takes an int length and treats 0 as an error, so empty text skips it.
    if (length > 0 && length <= 0x7FFFFFFF) {
        // The converter tells the size: a double-byte code page gives fewer characters than bytes.
        const int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(length), nullptr, 0);
        if (needed > 0) {
            result.resize(static_cast<size_t>(needed));
            const int written = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(length),
                                                    result.data(), needed);
            // A failed conversion leaves no text, rather than a run of NULs of the size asked for.
            result.resize(written > 0 ? static_cast<size_t>(written) : 0);
        }
    }
    return PadBehindNul(std::move(result), text, length);
}

std::string ToNarrow(const std::wstring& text)
{
    const size_t length = text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0');
    std::string result;
    if (length > 0 && length <= 0x7FFFFFFF) {
        // UTF-8 as the ANSI code page refuses a default character.
        const bool utf8 = GetACP() == CP_UTF8;
        // On other code pages a character that has no counterpart comes out as "?".
        const char* defaultChar = utf8 ? nullptr : "?";
        const int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(length), nullptr, 0,
                                               defaultChar, nullptr);
        if (needed > 0) {
            result.resize(static_cast<size_t>(needed));
            const int written = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(length),
                                                    result.data(), needed, defaultChar, nullptr);
            result.resize(written > 0 ? static_cast<size_t>(written) : 0);
        }
    }
    return PadBehindNul(std::move(result), text, length);
}

namespace {

// Appends to `tokens` without clearing it. With ";" as delimiter, "a;;b" gives "a" from 0 to 1,
// then the search skips both delimiters and gives "b" from 3 to 4. Empty delimiters give the whole
// non-empty source as one token.
template <typename String>
void TokenizeAny(const String& source, std::vector<String>& tokens, const String& delimiters)
{
    size_t position = 0;
    for (;;) {
        const size_t begin = source.find_first_not_of(delimiters, position);
        if (begin == String::npos)
            return;
        size_t end = source.find_first_of(delimiters, begin);
        if (end == String::npos)
            end = source.size();
        tokens.push_back(source.substr(begin, end - begin));
        position = end;
    }
}

} // namespace

void Tokenize(const std::wstring& source, std::vector<std::wstring>& tokens, const std::wstring& delimiters)
{
    TokenizeAny(source, tokens, delimiters);
}

void TokenizeNarrow(const std::string& source, std::vector<std::string>& tokens, const std::string& delimiters)
{
    TokenizeAny(source, tokens, delimiters);
}

std::string ToUpper(const std::string& text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

// A strict ordering for sorting: "Ab" and "aB" are equivalent, neither being less. Folding to
// lower case matters for the characters between 'Z' and 'a': "a_b" sorts before "aB", since '_'
// (0x5F) is below 'b' (0x62).
bool WideLessNoCase(const std::wstring& a, const std::wstring& b)
{
    auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const wchar_t x = fold(a[i]);
        const wchar_t y = fold(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}
