#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Class/XInventory.h"
#include "Class/XStreambuffer.h"

// The consumer side of the change scanner: replays the walk's records against the inventory tree,
// entering and leaving directories as the records say, and collects what was not seen again.

// Counters of the replay, reset by the job at the start of each run.
extern std::atomic<int32_t> g_ScanDirsEntered;
extern std::atomic<int32_t> g_ScanFilesCompared;

// Reads the reparse data of a reparse-point directory; false (with the Windows error) when it
// can't be opened or queried. Replaceable so that tests can supply junctions, which the test
// platform can't create.
using ReparseQueryFunction = bool (*)(const std::wstring& path, std::vector<uint8_t>& data, DWORD& error);
extern ReparseQueryFunction g_ReparseQuery;
bool QueryReparseData(const std::wstring& path, std::vector<uint8_t>& data, DWORD& error);

// Replays every volume of the stream; false when it ended because the job failed or the stream
// broke off.
bool ScanWork(XInventory& inventory, XStreambuffer& stream);
// The consumer thread: the replay, then the statistics, the join of the producer and the
// excluded-path list. Never leaves the producer waiting: the stream is closed on the way out.
int StartWork(XInventory& inventory, XStreambuffer& stream, std::thread& producer);
// Writes the excluded paths to "<run name>-EXC.log" in the current destination's history folder,
// one per line, each ending in CR LF; false when it can't be written.
bool WriteExcludedList(const XInventory& inventory, const std::wstring& folder);
