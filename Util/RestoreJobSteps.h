#pragma once

class XInventory;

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
