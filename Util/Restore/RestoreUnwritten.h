#pragma once
#include <cstddef>
#include <string>
#include <vector>

class XInventory;
struct XDir;
struct XFile;

// What a restore that stopped part way never wrote. Each step that writes files or folders lists,
// when the restore stops, every one it had still to write, with the reason the restore stopped:
// the list, and the summary's count, then hold everything that is missing at the destination, not
// only the item in hand when it stopped. Any thread (the download threads list their own shares).

// The reason a restore stops when its repository can no longer be reached.
constexpr wchar_t kRepositoryLost[] = L"the repository could not be reached";
// Why a file whose chunk file is gone from a repository that is there was not restored.
constexpr wchar_t kDataMissing[] = L"its data is missing from the repository";

// Why a write into the restore's destination failed, in the words a backup gives its repository's:
// a full disk by name with the destination's folder, any other error as `failed` with its code.
std::wstring DestinationWriteReason(const std::wstring& failed, const std::wstring& folder, unsigned long error);

// Records why the restore stops (the first reason stays) for the items it will not get to.
void RestoreStopsBecause(XInventory& job, const std::wstring& reason);

// The reason the items not written are listed with: the one recorded when the restore stopped,
// the user's abort, or a stop without a reason of its own.
std::wstring UnwrittenReason(const XInventory& job);

// Lists `path` as not written because the restore stopped.
void ListUnwritten(XInventory& job, const std::wstring& path, const wchar_t* function);

// The files of a file step's list from `from` on, each under its path at the destination (its
// path in the backup when it has none). Those the step would not have written skip the listing as
// they skip the step: reparse points and, on a rollback, the hive files that come last.
void ListUnwrittenFiles(XInventory& job, const std::vector<XFile*>& files, size_t from, bool rollback,
                        const wchar_t* function);
// The hive files of a rollback from `from` on (reparse points skipped, as their step skips them).
void ListUnwrittenHiveFiles(XInventory& job, size_t from, const wchar_t* function);
// The missing folders from `from` on, junctions among them.
void ListUnwrittenDirs(XInventory& job, const std::vector<XDir*>& dirs, size_t from, const wchar_t* function);
// The junctions still to re-create from `from` on.
void ListUnwrittenJunctions(XInventory& job, size_t from, const wchar_t* function);

// A restore that stopped before its later steps ran: with `fileStep` the missing and changed files
// (the file step never ran; a rollback's hive files are among them), and the junctions (the link
// step never ran).
void ListUnwrittenSteps(XInventory& job, bool fileStep, const wchar_t* function);
