#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Class/InventoryParser.h"
#include "Class/XCatalogue.h"
#include "Class/XRunState.h"

// The inventory that every job, page and tool works with: the catalogue of one backup, the state
// of the run going on, and the stream parser's state, each a part of its own (see their types for
// what they own and which threads touch them). It adds what needs more than one part: loading
// and saving the catalogue, which also report into the run state, and the volumes of a run.
class XInventory : public XCatalogue, public XRunState, public InventoryParser {
public:
    XInventory();
    ~XInventory();
    XInventory(const XInventory&) = delete;
    XInventory& operator=(const XInventory&) = delete;

    // Empties the catalogue before a load; the statistics, flags and exclusions stay.
    void Reset();

    // Volume records.
    XDrive* FindOrAddVolume(const std::wstring& name, const std::wstring& shadowPath);

    // The run's name and display time, from the user's name and the local time.
    void MakeRunName();
    // Saves the inventory stream, named by its digest and zipped, in the current destination's
    // history folder; the run name becomes the archive's name. False (and JOB_STREAM_ERROR) when
    // anything of it failed.
    // The stream and the archive are written under temporary names, which a later save removes
    // when a save left them; the archive takes its name only once it is whole and flushed.
    bool SaveInventory();
    bool SaveBinaryStream(std::wstring& name);
    // Loads a zipped inventory found in one of the history folders; false (and the reason logged)
    // when it failed.
    bool FLoadB(const std::wstring& name);
    // Parses one piece of a stream, continuing where the last piece ended. False once the stream
    // is found broken (the reason is in parser.failure).
    bool FParseBinaryStream(const uint8_t* bytes, size_t length);
};

// The current inventory; readers fetch it each time they use it.
extern std::atomic<XInventory*> g_Inventory;

// Where a saved inventory's bytes meet the platform: the stream's writes (WriteFile) and the
// archive's flush before it takes its name (FlushFileBuffers). Replaceable so that tests can fail
// them as a full disk or a failing share would; the test platform never does on its own.
using InventoryWriteCall = BOOL(WINAPI*)(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written,
                                         LPOVERLAPPED overlapped);
using InventoryFlushCall = BOOL(WINAPI*)(HANDLE file);
extern InventoryWriteCall g_InventoryWrite;
extern InventoryFlushCall g_InventoryFlush;

// Finds the newest validated inventory present at every destination and loads it into g_Inventory
// (created when null); false when there is none or it could not be loaded.
bool LoadNewestInventory();
// The newest validated inventory's name in the current destination's history folder, or empty.
std::wstring FindNewestInventory();
