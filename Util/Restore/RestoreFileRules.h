#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class OpenSSL;
class XInventory;
struct XFile;

// The rules both file steps of the folder and volume restore follow, over one connection
// (RestoreFiles) or on download threads (RestoreFilesT): the statistics entry of the restore data
// phase, the rollback decision, where a file goes, one file's download with its failure listed,
// the hive files last on the job thread, and the step's end.

// Steps 1 and 2: the per-destination statistics entry at index 0, made (and its start time taken)
// before any download thread starts, since the threads add to it, with the missing and changed
// files' count and sizes; then the registry check: true for a rollback, whose hive list is read
// into the job state.
bool OpenRestoreData(XInventory& job, const wchar_t* function);
// On a rollback, adds each hive file's size to the entry's total bytes (each logged).
void AddHiveFileSizes(XInventory& job, bool rollback, const wchar_t* function);
// The Progress page's explanation while a folder or volume restore downloads its files.
constexpr wchar_t kRestoreDataExplanation[] =
    L"Explanation: Restore Data will put back every file that is missing or different.";

// The bar of the restore data phase set up (its maximum the entry's total objects, at least 1),
// the progress line, the explanation and the log line; answers the maximum.
uint64_t StartRestoreDataProgress(XInventory& job, const wchar_t* function);

// The folder a file is restored into (ending with "\") and its full path there: below the restore
// destination in a folder restore, below its volume's destination root otherwise. False when its
// names can't make a path.
bool RestoreFileTarget(const XInventory& job, const XFile* file, std::wstring& folder, std::wstring& path);

// How one file of a loop ended.
enum class FileOutcome {
    Restored,     // in place, or its replacement at the next start registered
    Skipped,      // not the loop's to write: a reparse point, or a hive file of a rollback
    NotRestored,  // listed as not restored; the loop goes on
    NoConnection, // listed, and the repository can't be reached at all: the loop stops
};

// One file's download into `folder` (its full path `path`); a failure is listed as not restored
// and, when the repository can't be reached at all (no login, or a local repository's chunk folder
// gone), fails the job with JOB_DATA_UPLOAD_FAILED (NoConnection), the file and the stop's reason
// "the repository could not be reached". A file whose write into `folder` failed is listed with that
// folder and the system's error ("the destination <folder> could not be written (error N)"). Without
// safe restore a folder at `path` is listed ("a folder holds the name") and nothing is downloaded. The file restore's loop and both file steps download through it.
FileOutcome DownloadOrList(XInventory& job, OpenSSL& connection, XFile* file, const std::wstring& folder,
                           const std::wstring& path, const wchar_t* function);

// One missing or changed file of a loop; `kind` is the word of the loop's log lines ("Deleted ",
// "Diferent " or empty). A file that fails goes to the job's list of items not restored.
FileOutcome RestoreListedFile(XInventory& job, OpenSSL& connection, XFile* file, bool rollback, const wchar_t* kind,
                              const wchar_t* function);

// The files of `files` in order through RestoreListedFile. When the restore stops (a stop, an
// abort, the repository lost), every file it did not get to is listed as not restored with the
// stop's reason; false then. A restore already stopped lists them all. `next`, when given, follows
// the first file neither written nor listed, for a caller that lists the rest after a throw.
bool RestoreFileList(XInventory& job, OpenSSL& connection, const std::vector<XFile*>& files, bool rollback,
                     const wchar_t* kind, const wchar_t* function, size_t* next = nullptr);

// The hive files of a rollback, last and on the calling thread (none without a rollback: the lists
// held them like any file). False when a stop or a lost repository ended it; the hive files it did
// not get to are listed as not restored.
bool DownloadHiveFiles(XInventory& job, OpenSSL& connection, bool rollback, const wchar_t* function);

// The step's end, on every way out: a restored SYSTEM hive prepared once every file is written (a
// failure there is a file not restored). Unless `stopped`: the bar full, the data end time, the
// bar's caption, and the completion text when nothing was left unrestored.
void CloseRestoreData(XInventory& job, bool stopped, uint64_t barMaximum, const wchar_t* function);

// Whether the job must stop now: the pause and abort checkpoint passed, then the failed flag.
bool RestoreDataStopped(const XInventory& job);

// One file's download into `folder`: OpenSSL::DownloadXFile (1 restored, 0 failed, -1 no cipher),
// unless a test installed another. Any thread.
using RestoreFileDownloader = std::function<int(OpenSSL& connection, XFile* file, const std::wstring& folder)>;
int DownloadRestoreFile(OpenSSL& connection, XFile* file, const std::wstring& folder);
void SetRestoreFileDownloader(RestoreFileDownloader downloader);
