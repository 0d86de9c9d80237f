#pragma once
#include <cstdint>
#include <string>

// The text the activity log's tree shows for one record of an event log. A backup's end record is
// named by its outcome: the headline its message opens with (the summary the user saw, such as
// "Backup Completed Successfully (...)" or "All Backups Failed (...)"), and for a backup that did not
// complete, that headline with the reason on the line after it. The record's state names the outcome
// only where the message says nothing: the state written for a backup without some drives, or with
// some destinations failed, is not its outcome. Any other record shows its title. The logs stay as
// they were written: older logs read the same way.
std::wstring SessionLogRowText(const std::wstring& title, int32_t depth, int32_t phase, const std::wstring& message);
