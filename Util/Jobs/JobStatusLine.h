#pragma once
#include <string>

class XInventory;

// The status line a job leaves when it ends without completing: a backup or a restore that failed
// says so with its first cause (a repository's fault, the reason a restore stopped, the first item
// it could not restore), so that what the job was doing last (a file's name, a reconnect's
// "Connection Restored!") is not the last word. Empty for a job that completed. Reads only.
std::wstring FailedJobStatusLine(const XInventory& job);
