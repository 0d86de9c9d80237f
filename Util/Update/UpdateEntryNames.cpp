#include "Util/Update/UpdateEntryNames.h"

#include <algorithm>
#include <vector>

namespace {

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

std::vector<std::wstring> Parts(const std::wstring& name)
{
    std::vector<std::wstring> parts(1);
    for (const wchar_t c : name) {
        if (c == L'\\' || c == L'/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    // A folder entry ends with its separator.
    if (parts.size() > 1 && parts.back().empty())
        parts.pop_back();
    return parts;
}

bool NamesUserData(const std::wstring& first)
{
    static const wchar_t* const kUserData[] = {L"options.cfg", L"user.cfg", L"excludes.cfg", L"orvellast.log",
                                               L"applog",      L"temp",     L"update"};
    const std::wstring lower = Lower(first);
    for (const wchar_t* name : kUserData) {
        if (lower == name)
            return true;
    }
    return lower.find(L"-history") != std::wstring::npos;
}

bool HasRefusedCharacter(const std::wstring& name)
{
    return std::any_of(name.begin(), name.end(), [](wchar_t c) {
        return c < 0x20 || c == 0x7F || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' ||
               c == L'|';
    });
}

} // namespace

bool IsInstallableEntryName(const std::wstring& stored, const std::wstring& safe)
{
    if (stored.empty() || stored != safe || HasRefusedCharacter(stored))
        return false;
    const std::vector<std::wstring> parts = Parts(stored);
    for (const std::wstring& part : parts) {
        if (part.empty() || part == L"." || part == L"..")
            return false;
    }
    return !NamesUserData(parts.front());
}
