#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct XDir;
struct XDrive;

// The counters of a load (and of a save, which counts the same way), in their logged order:
// reparse-directory, directory and file records with 8-bit and UTF-16 names, the name bytes of
// each kind, and the chunk-entry bytes.
enum LoadCounter : int { kLab, kLub, kDab, kDub, kFab, kFub, kSba, kSbu, kThb, kLoadCounterCount };
extern const wchar_t* const kLoadCounterNames[kLoadCounterCount];

// Where the stream parser stands between two pieces of a stream.
struct InventoryParserState {
    enum Stage { Magic, Header, TableCount, TableEntries, VolumeMarker, Records, Done, Failed };
    Stage stage = Magic;
    std::vector<uint8_t> carry; // the start of a unit that the last piece cut off
    std::string headerLine;
    int headerLines = 0;
    std::string digestLine;
    std::string versionLine;
    uint32_t tableEntries = 0;
    uint32_t tableRead = 0;
    uint64_t tableBytes = 0;
    uint64_t consumed = 0;
    XDrive* volume = nullptr;
    XDir* current = nullptr;
    std::wstring failure;
};

// The stream parser's part of an inventory: where it stands between pieces and the counters of
// the load. The parsing itself (XInventory::FParseBinaryStream) builds into the catalogue.
//
// Threads: touched only by the thread that loads (or saves) the inventory, between ResetParser
// and the end of that load.
class InventoryParser {
public:
    // Forgets the stream parsed so far and zeroes the counters, before a stream is parsed.
    void ResetParser();
    // True when the stream parsed so far ended where an inventory may end.
    bool ParseComplete() const;

    InventoryParserState parser;
    // Indexed by LoadCounter.
    int64_t loadCounters[kLoadCounterCount] = {};
};
