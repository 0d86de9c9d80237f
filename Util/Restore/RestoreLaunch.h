#pragma once
#include <memory>
#include <string>
#include <vector>

struct XFile;

// The restore explorer's launchers: each builds its job's parameter block, claims the job slot
// and starts the job thread without keeping its handle. False, with nothing started, when another
// job is being launched or runs, when there is nothing to restore, or when the thread could not be
// started (the block is freed then).

// A file restore of `files` (the selected rows, in list order) into `destination` (ending in "\").
// The vector passes to the job.
bool LaunchRestoreFiles(std::unique_ptr<std::vector<XFile*>> files, std::wstring destination);
// A folder or drive restore of `node` (an XDir* for a folder, the volume's XDrive* for a drive)
// onto `destination` (ending in "\").
bool LaunchRestoreDir(void* node, std::wstring destination);
