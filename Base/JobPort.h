#pragma once

// The job under way as the ground's waits and checkpoint see it. The job state (Class/XInventory)
// installs its answer for whichever job is current; until then no job runs.
class JobPort {
public:
    virtual ~JobPort() = default;
    // True when the current job has failed (an abort included).
    virtual bool CurrentFailed() const = 0;
    // Ends the current job as aborted by the user, telling the status line which kind it was.
    virtual void AbortCurrent() = 0;
};

// The port in use; one that sees no job until the job state installs its own.
JobPort& Job();
// Installs `port` (null: no job again).
void InstallJobPort(JobPort* port);
