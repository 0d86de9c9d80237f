#pragma once
#include <string>

#include "Class/XInventory.h"

// The new-files step of a folder, drive or computer restore: when the delete-new-files option is
// on, deletes each file the scan found at the destination that the backup does not hold.
// Directories that exist only at the destination stay.
//
// It deletes only what it can prove is new: never a path outside the restored tree, a safe-restore
// copy (".ORVEL." in its name: the only copy of what an earlier restore replaced), a restore's
// temporary file ("~orvel-*.part": a copy waiting beside its destination for the next start holds
// the restored bytes; spent ones are the file step's to remove), the source of any pending rename
// of this machine (when those can't be read, nothing is deleted), a path equal, ignoring case, to
// one this restore wrote (the file system takes "report.doc" and "Report.doc" for one file), or
// anything under the program's working folder. The directories of the backup it deleted from get
// their backed-up times again.
// No checkpoint: once started it finishes. Runs on the job thread.
void RestoreDeleteNewFiles();

// Why `path`, a new file's target path, must stay; empty when it may be deleted.
std::wstring WhyNewFileStays(const XInventory& job, const std::wstring& path);
