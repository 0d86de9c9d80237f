/*
 * Records each finishing step by name, and then either lists the job's junctions as not restored
 * or logs that nothing was done.
 */
#include "Util/RestoreFinishStandIns.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "Util/RestoreNodePaths.h"
#include "Util/RestoreStepStandIns.h"

void RestoreLinks()
{
    NoteRestoreStandInCall(L"RestoreLinks");
    XInventory* job = g_Inventory;
    if (job == nullptr)
        return;
    // The list holds untyped pointers that must point to XDir. Junctions are named by their path
    // in the backup, not at the destination.
    for (void* node : job->junctionsToRestore) {
        std::wstring path;
        NodePath(static_cast<const XDir*>(node), path);
        job->notRestored.Add(L"RestoreLinks", path, L"the link step is not part of this build");
    }
}

void RestoreACLS()
{
    NoteRestoreStandInCall(L"RestoreACLS");
    XLOG(LogLevelError, L"RestoreACLS", L"Security descriptors are not written back by this build.\n");
}

void RestoreDeleteNewFiles()
{
    NoteRestoreStandInCall(L"RestoreDeleteNewFiles");
    XLOG(LogLevelError, L"RestoreDeleteNewFiles", L"New files are not deleted by this build.\n");
}
