#pragma once
#include <windows.h>

#include <string>

// One scheduled task as the start-up entries make them: run the program with the highest rights
// in the session of the registering user, started by that user's logon or only on demand.
struct ScheduledTask {
    std::wstring name;          // in the root folder "\"
    std::wstring author;
    std::wstring program;       // the executable's full path
    std::wstring arguments;
    std::wstring user;          // DOMAIN\user, who registers it and whose logon starts it
    bool logonTrigger = false;  // without one the task runs only when asked (schtasks /run)
    std::wstring triggerId;
    std::wstring startBoundary;
    std::wstring delay;
};

// What the scheduler answered: done, or not done with the failing step's HRESULT and a reason
// that names the step (as the log shows it).
struct TaskAnswer {
    bool done = false;
    HRESULT code = S_OK;
    std::wstring reason;
};

// Task Scheduler 2.0 as the start-up entries use it. The system's layer calls the service and
// reads a registration back: a task that comes back without its trigger, action or run level is
// reported not registered. Where the service can't do a step (Wine answers E_NOTIMPL for triggers
// and run levels) the answer says so; it never reports success for a task that would not run.
// Called on the user-interface thread; the system's layer initialises COM for the call and leaves
// the thread's COM state as it found it. Tests install their own layer.
class TaskLayer {
public:
    virtual ~TaskLayer() = default;
    // Creates the task or replaces the one of that name.
    virtual TaskAnswer Register(const ScheduledTask& task) = 0;
    // Deletes the task; one that does not exist counts as deleted.
    virtual TaskAnswer Delete(const std::wstring& name) = 0;
};

TaskLayer& SystemTaskLayer();
