#pragma once
#include <cstdint>
#include <string>

class TaskLayer;

// Makes the system entries that start the program with Windows and the desktop shortcut agree with
// the options. On XP: the current user's Run value and a direct link on the public desktop. On
// later systems, with scheduled tasks: the task "OrvelBackup" started at the user's logon, the
// task "OrvelBackupTask" that the public-desktop link starts through schtasks (while that task is
// not registered the link starts the program directly); without scheduled tasks only the direct
// link. Called on the user-interface thread. Returns false when start with Windows or the shortcut
// is not as the options say (the direct link in place of the task link counts as done); the
// reason is in the application log.
int SetAutoStart(uint8_t startWithWindows, uint8_t xpMode, uint8_t useScheduledTasks, uint8_t desktopShortcut);

// Sets or deletes the Run value "OrvelBackup" (the quoted executable path and " -MIN"); true when
// the value is as asked (a value already gone counts as deleted).
bool SetRunValue(bool enable);

// The task layer the entries use (null: the system's). Tests install a recording one.
void SetAutoStartTaskLayer(TaskLayer* layer);

// The link file on the public desktop, "Orvel Backup.lnk" (empty when the folder is unknown).
std::wstring PublicDesktopLinkPath();
