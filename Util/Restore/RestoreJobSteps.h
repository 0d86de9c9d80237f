#pragma once

#include <functional>

class XInventory;
struct RestorePhases;

// Steps that the file restore and the folder and volume restore share.

// A restore reuses the job state of the backup loaded in the restore explorer, and a run's start
// keeps an earlier failure: each restore clears the failed flag and result code of the last one
// itself, before its own first step.
void ClearRestoreOutcome(XInventory& job);
// Before the summary: a restore that left items not restored has failed, with the code of a data
// failure unless a code is set already.
void FailWhenItemsNotRestored(XInventory& job);
// After a restore's last file: a restored SYSTEM hive is prepared and registered now, so that it
// carries every replacement registered before it. One that can't be is listed as not restored.
void FinishRestoredHive(XInventory& job, const wchar_t* function);
// The end every restore run shares, after its own steps: navigation enabled again, the run's end
// time, the failure for items not restored, the summary, the run's end and the job log closed.
// `guarded` runs each step under the job's thread guard, so one that throws stops no later one.
void CloseRestoreRun(const RestorePhases& phases, XInventory& job, bool logOpen, const wchar_t* function,
                     const std::function<void(const std::function<void()>&)>& guarded);
