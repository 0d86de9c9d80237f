/*
 * Records each file step's call, then enters the job's missing files and after them its changed
 * files in notRestored, touching nothing on disk.
 */
#include "Util/RestoreFileStepStandIns.h"

#include "Class/XInventory.h"
#include "Class/XTreeLookup.h"
#include "Util/RestoreNodePaths.h"
#include "Util/RestoreStepStandIns.h"

namespace {

std::wstring PathOf(const XFile* file)
{
    std::wstring path;
    // The backup path stands in when the file has no destination path, so the entry still names
    // it.
    if (!NodeDestinationPath(file, path))
        NodePath(file, path);
    return path;
}

void ListFilesNotRestored(const wchar_t* function)
{
    XInventory* job = g_Inventory;
    // Without a job the call has been recorded already, but nothing is listed.
    if (job == nullptr)
        return;
    for (const std::vector<XFile*>* list : {&job->deletedFiles, &job->filesToRestore})
        for (const XFile* file : *list)
            job->notRestored.Add(function, PathOf(file), L"the file step is not part of this build");
}

} // namespace

void RestoreFiles()
{
    NoteRestoreStandInCall(L"RestoreFiles");
    ListFilesNotRestored(L"RestoreFiles");
}

void RestoreFilesT()
{
    NoteRestoreStandInCall(L"RestoreFilesT");
    ListFilesNotRestored(L"RestoreFilesT");
}
