/*
 * Fills one entry of the session log list from its file, on demand. LoadSessionLog reads the file
 * in 64 KB blocks and passes each to a SessionLogParser, which appends the records straight to the
 * entry. The entry is marked loaded only once the parser has accepted the whole file, so a call
 * that ends earlier leaves `loaded` unset.
 */
#include "Class/SessionLogs.h"

#include "Class/SessionLogParser.h"
#include "Class/XEnvironment.h"
#include "Class/XEvent.h"
#include "Class/XLog.h"
#include "Base/ScopedHandle.h"

#include <windows.h>

#include <stdexcept>
#include <vector>

void LoadSessionLog(XEvent& events, size_t index)
{
    std::vector<SessionLogEntry>& logs = events.SessionLogs();
    if (index >= logs.size())
        throw std::out_of_range("no session log at this index");
    SessionLogEntry& entry = logs[index];
    if (entry.loaded)
        return;
    const std::wstring path = events.SessionLogFolder() + L"\\" + entry.name;
    // The running program's own log is open for writing: share reading and writing with it.
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        XLOG(LogLevelConfig, L"LoadSessionLog", L"Could not open %s: error %lu\n", path.c_str(), GetLastError());
        return;
    }
    SessionLogParser parser(entry);
    // A block may end in the middle of a character or a record; the parser carries the remainder
    // over to the next Feed.
    std::vector<uint8_t> block(65536);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) {
            XLOG(LogLevelConfig, L"LoadSessionLog", L"Reading %s failed: error %lu\n", path.c_str(), GetLastError());
            return;
        }
        if (got == 0)
            break;
        if (!parser.Feed(block.data(), got))
            return; // no byte-order mark: not a log of ours, and the next expansion tries again
    }
    if (parser.Finish())
        entry.loaded = 1;
}
