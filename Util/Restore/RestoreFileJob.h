#pragma once
#include <memory>
#include <string>
#include <vector>

struct XFile;

// The file restore: the files selected in the restore explorer, downloaded side by side into one
// destination folder on a job thread of its own (no shadow copy, scan or analysis), ending with
// the restore summary.

// The job's parameter block, owned by the job thread from its start.
struct RestoreFilesArgs {
    // The selected file nodes in list order.
    std::unique_ptr<std::vector<XFile*>> files;
    // The destination folder, ending in "\".
    std::wstring destination;
};

// The job thread: takes ownership of `args` and returns 1. Nothing it calls ends the process: a
// throw fails the job (JOB_STREAM_ERROR unless a code is set) and the closing sequence still runs.
unsigned StartRestoreFiles(RestoreFilesArgs* args);
