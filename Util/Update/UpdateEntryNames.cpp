#include "Util/Update/UpdateEntryNames.h"

#include "Base/FileNameRules.h"

#include <windows.h>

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
    // The saves' temporaries beside the configuration files ("User.cfg.new", "User.cfg.new2"): a
    // folder installed under such a name would stand in every later save's way.
    static const wchar_t* const kSavedFiles[] = {L"OPTIONS.CFG.", L"USER.CFG.", L"EXCLUDES.CFG."};
    for (const wchar_t* name : kUserData) {
        if (resolved == name)
            return true;
    }
    for (const wchar_t* prefix : kSavedFiles) {
        if (resolved.rfind(prefix, 0) == 0)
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

// The last part of the path as the file system gives it back (its long name); empty when nothing
// is there.
std::wstring LongNameOf(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetLongPathNameW(path.c_str(), full.data(), static_cast<DWORD>(full.size()));
        if (length == 0)
            return std::wstring();
        if (length < full.size()) {
            full.resize(length);
            const size_t split = full.find_last_of(L"\\/");
            return split == std::wstring::npos ? full : full.substr(split + 1);
        }
        full.assign(length, L'\0');
    }
    return std::wstring();
}

} // namespace

bool IsInstallableOver(const std::wstring& folder, const std::wstring& entry)
{
    if (folder.empty())
        return false;
    std::wstring path = folder;
    const std::vector<std::wstring> parts = Parts(entry);
    for (size_t i = 0; i < parts.size(); ++i) {
        path += L"\\" + parts[i];
        const std::wstring existing = LongNameOf(path);
        if (existing.empty())
            return true; // nothing deeper exists either
        const std::wstring resolved = ResolvedNamePart(existing);
        if (resolved != ResolvedNamePart(parts[i]) || (i == 0 && NamesUserData(resolved)))
            return false;
    }
    return true;
}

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
