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

// Finds the newest validated inventory present at every destination and loads it into g_Inventory
// (created when null); false when there is none or it could not be loaded.
bool LoadNewestInventory();
// The newest validated inventory's name in the current destination's history folder, or empty.
std::wstring FindNewestInventory();
