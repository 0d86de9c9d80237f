#include "Class/SessionLogs.h"

#include "Class/XEvent.h"
#include "Base/QuietErrors.h"
#include "Base/ScopedHandle.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

// Newest first: the names carry the start time in fixed-width fields, so the name order is the
// time order, compared without case as NTFS sorts.
bool NameAfter(const SessionLogEntry& a, const SessionLogEntry& b)
{
    return _wcsicmp(a.name.c_str(), b.name.c_str()) > 0;
}

std::vector<std::wstring> Pieces(const std::wstring& text, wchar_t separator)
{
    std::vector<std::wstring> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::wstring::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

} // namespace

void ListSessionLogs(XEvent& events, const std::wstring& folder)
{
    QuietErrors quiet;
    std::vector<SessionLogEntry>& logs = events.SessionLogs();
    logs.clear();
    events.SetSessionLogFolder(folder);
    WIN32_FIND_DATAW found;
    ScopedFindHandle find(FindFirstFileW((folder + L"\\Orvel-*.log").c_str(), &found));
    if (find.Valid()) {
        do {
            const std::wstring name = found.cFileName;
            // A folder named like an event log is neither listed nor deleted.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                continue;
            if (name.empty() || name == L"." || name == L"..")
                continue;
            SessionLogEntry entry;
            entry.name = name;
            logs.push_back(std::move(entry));
        } while (FindNextFileW(find.Get(), &found));
    }
    // FAT and network shares list in no particular order: sort rather than reverse the listing.
    std::sort(logs.begin(), logs.end(), NameAfter);
}

std::wstring FormatSessionLogName(const std::wstring& name)
{
    const std::vector<std::wstring> pieces = Pieces(name, L'-');
    if (pieces.size() < 7)
        return name;
    const std::vector<std::wstring> last = Pieces(pieces[6], L'.');
    const std::wstring seconds = last.empty() ? std::wstring() : last[0];
    return L"Orvel Log at " + pieces[2] + L"/" + pieces[3] + L"/" + pieces[1] + L" " + pieces[4] + L":" + pieces[5] +
           L":" + seconds;
}
