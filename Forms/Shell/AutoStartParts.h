#pragma once
#include <string>

class TaskLayer;

// The pieces of the start-up entries, each reporting in the application log. Called on the
// user-interface thread by SetAutoStart.

// The task layer in use.
TaskLayer& AutoStartTasks();
// The program the entries start: the running executable's full path.
std::wstring ExecutablePathForEntries();

// The public-desktop link starting the program directly (the executable, no arguments); an
// existing right one is left alone. True when the link is in place.
bool CreateDirectLink();
// The public-desktop link starting the task "OrvelBackupTask" through the system folder's
// schtasks.exe; a link that already does is left alone, any other is replaced. True when in place.
bool CreateOrvelVistaLink();
// Deletes the public-desktop link; true when it is gone.
bool DeleteDesktopLink();

// Registers the task "OrvelBackupTask" (no trigger, the program without arguments); true when
// registered.
bool SetStartTask();
// Registers (create or replace) the task "OrvelBackup", started at the current user's logon with
// "-MIN", or deletes it; true when the task is as asked.
bool SetAutoStartVista(bool enable);
