#pragma once
#include <string>
#include <vector>

// The folder and volume restore: brings a destination on disk back to the state of a backup on a
// job thread of its own (shadow copy, scan and analysis of the destination, then directories,
// files, junctions, descriptors and new files), and always ends with the shadow copies released,
// the restore summary and the end of the run.

// Which restore runs, read from the job state's restore flags (set before the job starts).
constexpr size_t kComputerRestoreFlag = 0;
constexpr size_t kDriveRestoreFlag = 1;

// The job's parameter block, owned by the job thread from its start.
struct RestoreDirArgs {
    // The nodes to restore: an XDir* for a folder restore, the volume's XDrive* for a drive or
    // computer restore. At least one.
    std::vector<void*> roots;
    // One per root, in the same order: the destination folder or volume root, ending in "\".
    std::vector<std::wstring> destinations;
};

// The job thread: takes ownership of `args` and returns 1. Nothing it calls ends the process: a
// throw fails the job (JOB_STREAM_ERROR unless a code is set) and the closing sequence still runs.
unsigned StartRestoreDir(RestoreDirArgs* args);

// The directory step: creates the missing directories of the backup at the destination, parents
// first, lists junction directories for the link step instead of creating them.
void RestoreDirs();

// `path` without one trailing "\" (any other last character stays).
std::wstring WithoutTrailingBackslash(const std::wstring& path);
// Creates `folder` and every missing folder above it. False (with the system error in `error`)
// when it does not exist afterwards.
bool CreateFolderTree(const std::wstring& folder, unsigned long& error);
