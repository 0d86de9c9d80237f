/*
 * Starts a file or folder restore on a thread of its own, one job at a time. A launcher checks its
 * input, fills a parameter block and passes it to StartJobThread, which claims the job slot. The
 * slot is given back by the thread function when the job returns, or at once when no thread
 * starts. The block changes owner only on a successful start.
 */
#include "Util/Restore/RestoreLaunch.h"

#include "Class/XLog.h"
#include "Util/Jobs/JobLaunch.h"
#include "Util/Restore/RestoreFileJob.h"
#include "Util/Restore/RestoreJob.h"

#include <process.h>
#include <windows.h>

namespace {

unsigned __stdcall FilesThread(void* block)
{
    const unsigned result = StartRestoreFiles(static_cast<RestoreFilesArgs*>(block));
    // Released only after the job has returned, so a second launch is refused for the whole run.
    ReleaseJobLaunch();
    return result;
}

unsigned __stdcall DirThread(void* block)
{
    const unsigned result = StartRestoreDir(static_cast<RestoreDirArgs*>(block));
    ReleaseJobLaunch();
    return result;
}

// Starts `procedure` with `block`, which it owns from its start. False when the slot is taken or
// the thread could not be started; the block stays the caller's then.
bool StartJobThread(unsigned(__stdcall* procedure)(void*), void* block, const wchar_t* function)
{
    if (!ClaimJobLaunch()) {
        XLOG(LogLevelError, function, L"Another job is being launched or runs.\n");
        return false;
    }
    // _beginthreadex reports failure as 0. No thread function runs then, so the slot has to be
    // released here.
    const uintptr_t thread = _beginthreadex(nullptr, 0, procedure, block, 0, nullptr);
    if (thread == 0) {
        ReleaseJobLaunch();
        XLOG(LogLevelError, function, L"The restore thread could not be started.\n");
        return false;
    }
    // Closing the handle doesn't end the thread; it only means that nobody here can wait for it.
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

} // namespace

bool LaunchRestoreFiles(std::unique_ptr<std::vector<XFile*>> files, std::wstring destination)
{
    if (!files || files->empty()) {
        XLOG(LogLevelError, L"LaunchRestoreFiles", L"No file selected: nothing to restore.\n");
        return false;
    }
    auto block = std::make_unique<RestoreFilesArgs>();
    block->files = std::move(files);
    block->destination = std::move(destination);
    if (!StartJobThread(FilesThread, block.get(), L"LaunchRestoreFiles"))
        return false;
    // The thread may already have finished with the block, so the pointer is dropped without
    // touching what it points to. On the failed path above, the unique_ptr frees it.
    block.release();
    return true;
}

bool LaunchRestoreDir(void* node, std::wstring destination)
{
    if (node == nullptr) {
        XLOG(LogLevelError, L"LaunchRestoreDir", L"No folder or drive chosen: nothing to restore.\n");
        return false;
    }
    auto block = std::make_unique<RestoreDirArgs>();
    // Root and destination are matched by index, so both lists get exactly one entry.
    block->roots.push_back(node);
    block->destinations.push_back(std::move(destination));
    if (!StartJobThread(DirThread, block.get(), L"LaunchRestoreDir"))
        return false;
    block.release();
    return true;
}
