#pragma once
#include <cstddef>
#include <string>

class XEvent;

// The event logs of "AppLog" as the activity log shows them.

// Rebuilds the event log's list from `folder`: every file "Orvel-*.log" (folders named so are
// left out), newest first by name, whatever order the file system lists them in; every entry not
// loaded.
void ListSessionLogs(XEvent& events, const std::wstring& folder);

// "Orvel Log at MM/DD/YYYY hh:mm:ss" from "Orvel-YYYY-MM-DD-hh-mm-ss-<state>.log"; a name of fewer
// than seven dash-separated pieces shows as itself.
std::wstring FormatSessionLogName(const std::wstring& name);

// Parses the log at `index` of the list once (nothing when it is loaded already), from the folder
// the list was read from, sharing the file with the running program's writer; a file without the
// byte-order mark stays not loaded, so the next call reads it again. Throws std::out_of_range for
// an index past the list.
void LoadSessionLog(XEvent& events, size_t index);
