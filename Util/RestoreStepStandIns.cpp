/*
 * Keeps a process-wide record of restore steps and page updates as lines of text, in the order
 * they were made. The steps and the summary page's callbacks write to it through Note;
 * RestoreStandInCalls reads it and ResetRestoreStandIns empties it. The file and link steps also
 * enter their items in the current job's notRestored list, which the reset leaves as it is.
 */
#include "Util/RestoreStepStandIns.h"

#include "Class/LogFormat.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "Util/RestoreNodePaths.h"

#include <mutex>

namespace {

struct Record {
    std::mutex lock;
    std::vector<std::wstring> calls;
};

Record& Calls()
{
    // Created on first use and never destroyed, so calls made during process exit still find the
    // lock and the list.
    static Record* const record = new Record();
    return *record;
}

void Note(const std::wstring& call)
{
    Record& record = Calls();
    std::lock_guard<std::mutex> hold(record.lock);
    record.calls.push_back(call);
}

std::wstring Hex(uint32_t value)
{
    // Eight digits and the terminator fit well within 16 characters. Zeros pad the front, so
    // 0xFF00 reads 0000FF00 and recorded lines keep a fixed width for colours.
    wchar_t text[16];
    FormatBounded(text, 16, L"%08X", value);
    return text;
}

std::wstring PathOf(const XFile* file)
{
    std::wstring path;
    // Prefers the path at the destination and falls back to the one in the backup.
    if (!NodeDestinationPath(file, path))
        NodePath(file, path);
    return path;
}

void ListFilesNotRestored(const wchar_t* function)
{
    XInventory* job = g_Inventory;
    // The global is read once into a local, so the check and both loops use the same job.
    if (job == nullptr)
        return;
    for (const std::vector<XFile*>* list : {&job->deletedFiles, &job->filesToRestore})
        for (const XFile* file : *list)
            job->notRestored.Add(function, PathOf(file), L"the file step is not part of this build");
}

} // namespace

void RestoreFiles()
{
    Note(L"RestoreFiles");
    ListFilesNotRestored(L"RestoreFiles");
}

void RestoreFilesT()
{
    Note(L"RestoreFilesT");
    ListFilesNotRestored(L"RestoreFilesT");
}

void RestoreLinks()
{
    Note(L"RestoreLinks");
    XInventory* job = g_Inventory;
    if (job == nullptr)
        return;
    // Each entry must point to an XDir, as the cast takes that on faith.
    for (void* node : job->junctionsToRestore) {
        std::wstring path;
        NodePath(static_cast<const XDir*>(node), path);
        job->notRestored.Add(L"RestoreLinks", path, L"the link step is not part of this build");
    }
}

void RestoreACLS()
{
    Note(L"RestoreACLS");
    XLOG(LogLevelError, L"RestoreACLS", L"Security descriptors are not written back by this build.\n");
}

void RestoreDeleteNewFiles()
{
    Note(L"RestoreDeleteNewFiles");
    XLOG(LogLevelError, L"RestoreDeleteNewFiles", L"New files are not deleted by this build.\n");
}

void SetNavigationDisabled(int32_t id, bool disabled)
{
    // Id 12 disabled is recorded as "SetButtonDisabled 12 1", and enabled again as
    // "SetButtonDisabled 12 0".
    Note(L"SetButtonDisabled " + std::to_wstring(id) + (disabled ? L" 1" : L" 0"));
}

SummaryPageControls SummaryPageStandIns()
{
    SummaryPageControls controls;
    // The callbacks capture nothing, so the returned controls can outlive this call. The caption
    // comes last because it may hold spaces: the fields before it have none and can still be told
    // apart.
    controls.setOrb = [](uint32_t colour, uint32_t hover, const std::wstring& caption) {
        Note(L"SetOrbCaption " + Hex(colour) + L" " + Hex(hover) + L" " + caption);
    };
    controls.setTitle = [](const std::wstring& text, uint32_t colour) {
        Note(L"SetLabelText Title " + Hex(colour) + L" " + text);
    };
    controls.setText = [](const std::wstring& text, uint32_t colour) {
        Note(L"SetLabelText Text " + Hex(colour) + L" " + text);
    };
    controls.setButton = [](const std::wstring& caption) { Note(L"SetButtonText " + caption); };
    return controls;
}

std::vector<std::wstring> RestoreStandInCalls()
{
    Record& record = Calls();
    std::lock_guard<std::mutex> hold(record.lock);
    // The copy is made before the lock is released, so the caller can walk it while other threads
    // add lines.
    return record.calls;
}

void ResetRestoreStandIns()
{
    Record& record = Calls();
    std::lock_guard<std::mutex> hold(record.lock);
    record.calls.clear();
}
