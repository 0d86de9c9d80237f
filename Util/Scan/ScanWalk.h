#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Class/XInventory.h"
#include "Class/XStreambuffer.h"

// The producer side of the change scanner: lists the directories of each walked volume into the
// record ring, one record per entry, each directory's entries followed by its end record.

constexpr int32_t kScanRecordSize = static_cast<int32_t>(sizeof(WIN32_FIND_DATAW));
// Files above this size (decimal) get their record refreshed from the open file.
constexpr uint64_t kLargeFileSize = 100000000;

// Counters of the walk, reset by the job at the start of each run.
extern std::atomic<int32_t> g_ScanFilesListed;
extern std::atomic<int32_t> g_ScanDirsListed;
extern std::atomic<int32_t> g_ScanRecordBytes;

// The ring of the scan running now (null otherwise).
extern std::atomic<XStreambuffer*> g_ScanStream;

// Runs the whole scan of g_Inventory on the calling thread's behalf; returns when both threads
// have ended. Returns false, as the callers expect.
bool DoScan();
// Backup: keeps only the volumes named (exactly) in the shadow-copy set (runVolumes).
void SelectVolumes(XInventory& inventory);
// The folders a backup's walk never enters nor lists: the local repositories of the user record
// (each entry followed by "VUVOZAVI"), as full paths on their volumes.
std::vector<std::wstring> LocalRepositoryFolders(const std::vector<std::string>& repositories);
// The producer: writes every walked volume and then the end of the stream. A backup leaves out
// the folders of `skipped` (full paths on their volumes, compared without case).
void StartScan(XInventory& inventory, XStreambuffer& stream, const std::vector<std::wstring>& skipped = {});
// Writes a volume's root record (its name travels beside the records) and walks `path`.
// False when the walk was aborted.
bool WalkVolume(XStreambuffer& stream, const std::wstring& rootName, const std::wstring& path,
                const std::vector<std::wstring>& skipped = {});
// Walks one directory (no trailing backslash) and every subdirectory that is not a reparse point.
// False when aborted (the job failed or the consumer went away): nothing more is written. The
// folders of `skipped` (walked paths, compared without case) are neither listed nor entered.
bool Scan(XStreambuffer& stream, const std::wstring& path, const std::vector<std::wstring>& skipped = {});
// Refreshes a record's attributes, times and size from the open file: 1, or 0 (sizes zeroed)
// when it can't be opened.
int FixFileData(WIN32_FIND_DATAW& record, const std::wstring& path);
void ErrorHandler(DWORD code, const std::wstring& path = std::wstring());
