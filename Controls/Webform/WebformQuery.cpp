/*
 * Turns an intercepted navigation into fields the owner can look up. ParseQuery cancels it, has
 * the query decoded into one string of null-terminated names and values, and posts WFN_SUBMIT;
 * GetField then searches that string and returns pointers into it.
 */
#include "Controls/Webform/WebformQuery.h"

#include "Base/DigestText.h"
#include "Controls/Webform/TWebf.h"
#include "Controls/Notifications.h"

#include <algorithm>
#include <cwchar>

namespace {

// A character that is no hexadecimal digit counts as 0, so that "%zz" decodes to nothing and keeps
// its '%'.
int HexDigit(wchar_t c)
{
    return std::max(HexDigitValue(c), 0);
}

void AppendValue(const std::wstring& url, size_t begin, size_t end, std::wstring& out)
{
    for (size_t i = begin; i < end; ++i) {
        const wchar_t c = url[i];
        // An escape needs both digits before the end, so a trailing "%4" is copied as it stands.
        // "a%41+b" becomes "aA b". "%00" yields '%', since a null would end the value early and
        // shift the fields after it.
        if (c == L'%' && end - i > 2) {
            const wchar_t value = static_cast<wchar_t>(16 * HexDigit(url[i + 1]) + HexDigit(url[i + 2]));
            out += value != 0 ? value : L'%';
            i += 2;
        } else {
            out += c == L'+' ? L' ' : c;
        }
    }
}

} // namespace

// Only values are decoded; names are copied as written. "p?a=1&b" gives a, 1, b and an empty
// value, each followed by a null, then one more null as the end mark. Without a query the end mark
// stands alone.
std::wstring DecodeQueryFields(const std::wstring& url)
{
    std::wstring fields;
    const size_t query = url.find(L'?');
    if (query != std::wstring::npos) {
        size_t at = query + 1;
        while (at < url.size()) {
            const size_t equals = std::min(url.find(L'=', at), url.size());
            fields.append(url, at, equals - at);
            fields += L'\0';
            at = std::min(equals + 1, url.size());
            const size_t amp = std::min(url.find(L'&', at), url.size());
            AppendValue(url, at, amp, fields);
            fields += L'\0';
            at = std::min(amp + 1, url.size());
        }
    }
    fields += L'\0';
    return fields;
}

const wchar_t* FindQueryField(const std::wstring& fields, const wchar_t* name)
{
    if (name == nullptr)
        return nullptr;
    size_t at = 0;
    while (at < fields.size() && fields[at] != L'\0') {
        const wchar_t* fieldName = fields.c_str() + at;
        const size_t nameLength = std::wcslen(fieldName);
        const wchar_t* value = fieldName + nameLength + 1;
        if (std::wcscmp(fieldName, name) == 0)
            return value;
        // Steps over name, value and both nulls, to the next name or the end mark.
        at += nameLength + 1 + std::wcslen(value) + 1;
    }
    return nullptr;
}

void TWebf::ParseQuery(const wchar_t* url, VARIANT_BOOL* cancel)
{
    const bool letThrough = (flags_ & kLetNextThrough) != 0;
    // The permission is used up by the first navigation, whatever it is.
    flags_ &= ~kLetNextThrough;
    if (letThrough)
        return;
    *cancel = VARIANT_TRUE;
    std::wstring copy = url != nullptr ? url : L"";
    // Decoded before either member changes, so a failed allocation leaves the previous URL and
    // fields matching each other.
    std::wstring fields = DecodeQueryFields(copy);
    lastUrl_ = std::move(copy);
    fields_ = std::move(fields);
    Notify(WFN_SUBMIT);
}

const wchar_t* TWebf::GetField(const wchar_t* name) const
{
    if (!lastUrl_)
        return nullptr;
    return FindQueryField(fields_, name);
}

const wchar_t* TWebf::LastUrl() const
{
    return lastUrl_ ? lastUrl_->c_str() : nullptr;
}
