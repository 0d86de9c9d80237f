#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct XFile;

// The parallel file step of a folder, drive or computer restore: the missing and changed files
// dealt out by count to up to ten download threads (as many as the free memory allows), each
// with a repository connection of its own; the job thread waits for all of them in start order,
// then downloads the registry hive files of a rollback itself, last. The statistics entry exists
// before the first thread starts; the threads add to its counters atomically.

// What hands a download thread its share. The thread owns the block (and its share) from the
// moment it starts and frees it on every way out.
struct DownloadArgs {
    DownloadArgs(std::unique_ptr<std::vector<XFile*>> share, bool rollbackFlag);
    ~DownloadArgs();
    DownloadArgs(const DownloadArgs&) = delete;
    DownloadArgs& operator=(const DownloadArgs&) = delete;

    std::unique_ptr<std::vector<XFile*>> files;
    uint64_t reserved = 0;
    uint8_t rollback = 0;
    // The first file of the share neither written nor listed as not restored.
    size_t next = 0;
};

// The blocks alive now (a share not yet freed); for the checks that none leaks.
int LiveDownloadArgs();

// The thread procedure: connects, downloads its share in order (a hive file of a rollback is
// skipped: the job thread downloads those last), frees the block, drops the connection. 1 when it
// went through its whole share, 0 when a stop ended it. A throw fails the job with
// JOB_DATA_UPLOAD_FAILED and lists the rest of the share as not restored; the other threads stop
// at their next file.
unsigned __stdcall StartDownload(void* args);

// The step itself, on the job thread. A thread that can't be started fails the job with
// JOB_DATA_UPLOAD_FAILED (its share is listed as not restored and freed at once); the started ones
// are still waited for, each listing what it did not get to once the job failed, and
// each thread's handle is closed after its wait.
void RestoreFilesT();

// Seam for the tests: how a download thread is started (by default _beginthreadex; a null handle
// is a thread that could not start).
using DownloadThreadStarter = std::function<HANDLE(unsigned(__stdcall* procedure)(void*), void* args)>;
void SetDownloadThreadStarter(DownloadThreadStarter starter);
