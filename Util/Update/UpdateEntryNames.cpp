#include "Util/Update/UpdateEntryNames.h"

#include "Base/FileNameRules.h"

#include <algorithm>
#include <vector>

namespace {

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

// `resolved` is a first part as the file system resolves it (ResolvedNamePart).
bool NamesUserData(const std::wstring& resolved)
{
    static const wchar_t* const kUserData[] = {L"OPTIONS.CFG", L"USER.CFG", L"EXCLUDES.CFG", L"ORVELLAST.LOG",
                                               L"APPLOG",      L"TEMP",     L"UPDATE"};
    for (const wchar_t* name : kUserData) {
        if (resolved == name)
            return true;
    }
    return resolved.find(L"-HISTORY") != std::wstring::npos;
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
        // The file system would create another name than the one checked here ("User.cfg " is
        // "User.cfg"), reach a device, or reach a file through its short name.
        if (EndsInDotOrBlank(part) || NamesDevice(part) || HasShortNameForm(part))
            return false;
    }
    return !NamesUserData(ResolvedNamePart(parts.front()));
}
