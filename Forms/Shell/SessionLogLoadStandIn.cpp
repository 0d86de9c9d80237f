#include "Class/SessionLogs.h"
#include "Class/XEvent.h"
#include "Class/XLog.h"

#include <stdexcept>

// Stand-in until the activity log's parser lands: the log stays not loaded, so its row expands to
// nothing and the next expansion asks again. The call is written to the application log.
void LoadSessionLog(XEvent& events, size_t index)
{
    std::vector<SessionLogEntry>& logs = events.SessionLogs();
    if (index >= logs.size())
        throw std::out_of_range("no session log at this index");
    if (logs[index].loaded)
        return;
    XLOG(LogLevelConfig, L"LoadSessionLog", L"Session log not parsed yet: %s\n", logs[index].name.c_str());
}
