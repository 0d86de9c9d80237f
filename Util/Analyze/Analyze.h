#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Class/XInventory.h"

// The analyze phase, run after the scan: reads what the scan found new or changed and names its
// chunks by MD5. Three threads: one reads directory (and refreshed file) security descriptors, one
// reads files into the analyzer ring (their descriptor record, then their data records), and one
// hashes the ring's records into chunks. In a restore the files read are the destination's, and
// their chunks are compared with the backup's to find the files to restore.
//
// A file's records in the ring: its descriptor record (the 20-byte security stream header and the
// descriptor), then data records that add up to the file's size. A reader that stops early
// after the descriptor record ends the file with a record of length 0, so the hasher never takes
// the next file's records as this file's.
//
// The scan state of a file node is the hand-over: the reader adds kReadMark once the descriptor
// record is in the ring and the data stream is open (kReadFailedMark, in a restore, when the file
// could not be read); the hasher waits for at least kReadFailedMark, hashes a file marked read and
// takes the mark off again.

constexpr uint8_t kReadMark = 20;
constexpr uint8_t kReadFailedMark = 10;

// Set when the reading thread has ended (however it ended); the hasher stops waiting then.
extern std::atomic<uint8_t> g_AnalyzeReadDone;
// Items (files and directories) analyzed in this phase; the progress page shows it beside the
// count of items to analyze (g_FilesToAnalyze).
extern std::atomic<int32_t> g_AnalyzeItemsDone;

// Runs the analyze phase on g_Inventory and returns when its three threads have ended.
void DoAnalyze();

// The security-descriptor thread (nothing in a restore).
int AnalyzeACL(XInventory& inventory);
// The reading thread.
int AnalyzeRead(XInventory& inventory);
// Writes one file's records into the ring: 1 on success, 0 on failure.
int AnalyzeRead(XInventory& inventory, const std::wstring& path, XFile* file);
// The hashing thread.
int AnalyzeWork(XInventory& inventory);

// How the hasher's wait for the reader to mark a file ended.
enum class ReaderMark { Read, NotRead, TimedOut, JobEnded };
// The reader gets this long (milliseconds, not counting pauses) to mark the file the hasher waits
// for; after it the job fails with JOB_READ_ERROR.
constexpr uint32_t kReaderWaitLimit = 200000;
// Waits for the reader to mark `file` (read or failed), in steps of `step` milliseconds; logs a
// line once `logAfter` milliseconds have passed. Ends early when the job fails or the reader ends.
ReaderMark WaitForReaderMark(XInventory& inventory, XFile* file, uint32_t step, uint32_t logAfter, uint32_t limit);

// Record a node's security descriptor in the inventory's table and its index in the node; a
// Windows error code (0 for success). On failure the node keeps what it had.
DWORD ReadFileACL(XInventory& inventory, const std::wstring& path, XFile* file);
DWORD ReadDirACL(XInventory& inventory, const std::wstring& path, XDir* dir);

// The path the reading thread reads a changed or new file at: in a backup the file in its volume's
// shadow copy; in a drive or computer restore the file at the destination volume; in a folder
// restore the file below the destination folder, where the scan listed it. False when it can't be
// built.
bool AnalyzeReadPath(const XInventory& inventory, const XFile* file, std::wstring& path);

// Writes the run lists ("-HOT.log", "-NEW.log", ...) into `folder` (ending in a backslash), each
// only while the job has not failed; false when one could not be written.
bool WriteRunLists(const XInventory& inventory, const std::wstring& folder);
