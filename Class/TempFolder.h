#pragma once
#include <string>

// The Temp folder ("Temp" beside "User.cfg") is where downloads wait before they go where they
// belong: inventories on their way into a history folder, update packages before they are
// installed, saved boot-record images before they are written back. The elevated program must be
// the only one that can read or change them there.
//
// Makes the folder (a trailing separator is allowed) with the administrators-only list its files
// inherit (Base/AdminOnlyAccess.h). One that is not the program's own (KeptForAdministrators: an
// earlier copy of the program made it with the working folder's list, or another account made it
// first) is set aside and made anew, and the old one
// removed; a link or a file at its name is removed as what it is and the folder made. Nothing is
// moved or removed through a link (Base/LinkSafeRemoval.h): a link the platform would follow stays,
// said in the log, and at the folder's name it leaves the name unused. On a volume that keeps no
// access lists the folder is used as it is. True when the folder can be used afterwards; otherwise
// logged and false.
//
// Making it the program's own takes the history folders' lock (Class/HistoryLock.h), which another
// copy's protection may hold for seconds: it is waited for on a thread of its own while the calling
// thread hands on its messages, so a window's thread that keeps the folder (an update check, the
// missing backups' download) goes on answering. A message it answers meanwhile may call in again.
bool KeepTempFolder(const std::wstring& folder);
