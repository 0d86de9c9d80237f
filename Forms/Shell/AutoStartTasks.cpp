#include "Forms/Shell/AutoStartParts.h"

#include "Class/XLog.h"
#include "Platform/TaskScheduler.h"

#include <windows.h>
#define SECURITY_WIN32
#include <secext.h>

namespace {

// DOMAIN\user of the current user; empty when the system can't tell.
std::wstring CurrentUser()
{
    wchar_t name[201] = {};
    ULONG size = 200;
    if (!GetUserNameExW(NameSamCompatible, name, &size))
        return std::wstring();
    return std::wstring(name, size);
}

ScheduledTask TaskOfProgram(const wchar_t* name)
{
    ScheduledTask task;
    task.name = name;
    task.author = L"Orvel Backup";
    task.program = ExecutablePathForEntries();
    task.user = CurrentUser();
    return task;
}

bool Report(const wchar_t* routine, const TaskAnswer& answer, const wchar_t* success)
{
    if (answer.done)
        XLOG(LogLevelError, routine, L"%s", success);
    else
        XLOG(LogLevelError, routine, L"%s\n", answer.reason.c_str());
    return answer.done;
}

} // namespace

bool SetStartTask()
{
    const ScheduledTask task = TaskOfProgram(L"OrvelBackupTask");
    return Report(L"SetStartTask", AutoStartTasks().Register(task), L"Success! Launch Task successfully registered.\n");
}

bool SetAutoStartVista(bool enable)
{
    if (!enable) {
        const TaskAnswer deleted = AutoStartTasks().Delete(L"OrvelBackup");
        return Report(L"SetAutoStartVista", deleted, L"Task Deleted\n");
    }
    // A logon trigger of the registering user: a task with an interactive token finds nobody to
    // run for at boot. No end boundary: the entry keeps working.
    ScheduledTask task = TaskOfProgram(L"OrvelBackup");
    task.arguments = L"-MIN";
    task.logonTrigger = true;
    task.triggerId = L"Trigger1";
    task.startBoundary = L"2005-01-01T12:05:00";
    task.delay = L"PT10S";
    return Report(L"SetAutoStartVista", AutoStartTasks().Register(task),
                  L"Success! Auto Start Task successfully registered.\n");
}
