#pragma once
#include <string>

// A history folder ("<NAME>-History", "<NAME>-History-Local<key>" beside "User.cfg") holds the
// inventories, whose archives have no password of their own and whose stream header carries the
// phrase's token and then every backed-up file's name and access list, other users' files
// included: it is kept for SYSTEM and the Administrators alone, as "User.cfg" is, whatever the
// program's folder grants (Program Files lets every local account read).
//
// Makes the folder (a trailing separator is allowed) at once with the protected list its files and
// folders inherit (Base/AdminOnlyAccess.h). Once per run of the program and folder, and off the
// caller's thread, under the machine-wide lock (Class/HistoryLock.h): finishes what an earlier
// copy's protection left beside it (Class/HistoryLeftovers.h), and keeps one that already exists
// and is not the program's own (Base/AdminOnlyAccess.h, KeptForAdministrators: made by an earlier
// copy of the program with the folder's list, or by another account first) for the administrators
// where it stands (Class/HistoryProtect.h); in one that is, what was written in with an open list
// gets the protected one. Where the lock's name is held by another owner, that is said in the log
// and on the status line, and the history is said to be open only when it is. A folder that is
// itself a link is used as it is, said in the log and on the status line. Logs what fails and says
// on the status line while it protects and when the history stays open. True when the folder exists now. An empty name (a destination whose
// folder is not known yet) makes nothing.
bool KeepHistoryFolder(const std::wstring& folder);

// Makes the Temp folder the program's own (Class/TempFolder.h) on the protections' worker, off the
// caller's thread: it may wait for another copy's protection. Those who then need the folder
// (a download, an update) keep it again themselves, on their own threads.
void StartKeepingTempFolder(const std::wstring& folder);

// Waits until every protection (and Temp folder's keeping) started so far has ended.
void WaitForHistoryProtections();

// What the status line last said of a protection that is under way or failed (empty when none is):
// the windows, which come up after the start-up's protection may have said it, say it again.
std::wstring HistoryProtectionNotice();
