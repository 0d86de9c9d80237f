#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Class/BuiltinPatterns.h"
#include "Class/JobResult.h"
#include "Class/XExclusion.h"
#include "Class/XString.h"

struct XDir;
struct XFile;
struct XHash;
struct XDrive;

// Security index of a record whose descriptor has not been read.
constexpr uint16_t kNoSecurity = 0xFFFF;

// A list cell; lists keep their last cell too, so appending costs no walk.
struct XLink {
    void* item;
    XLink* next;
};
struct XLinkList {
    XLink* first = nullptr;
    XLink* last = nullptr;
};

struct XDir {
    void* parent;      // the containing XDir, or the XDrive for a volume's root
    XString* name;
    uint64_t creationTime;
    uint64_t lastWriteTime;
    uint32_t attributes;
    uint16_t securityIndex;
    uint8_t state;     // 255 not seen yet, 0 unchanged, 1 new, 2 changed
    uint8_t isRoot;    // a volume's root: its parent is the XDrive
    XDir* firstDir;
    XDir* lastDir;
    XDir* previous;
    XDir* next;
    XFile* firstFile;
    XFile* lastFile;
};

struct XFile {
    XDir* parent;
    XString* name;
    uint64_t creationTime;
    uint64_t lastWriteTime;
    uint32_t attributes;
    uint32_t sizeHigh;
    uint32_t sizeLow;
    uint16_t securityIndex;
    uint8_t state;
    XFile* previous;
    XFile* next;
    XLinkList chunks; // of XHash, in file order
};

struct XHash {
    uint8_t digest[16];
    uint32_t value;
    XLinkList files; // of XFile
};

// One volume of the inventory. Its texts live on the heap and are released with the inventory.
struct XDrive {
    XString* name = nullptr;
    std::wstring label;
    std::wstring volumeName;
    std::wstring serialText;
    std::wstring partitionKey;
    std::wstring identity;
    XString* shadowPath = nullptr;
    XString* restoreName = nullptr;
    XString* restoreScanPath = nullptr;
    void* reserved[2] = {nullptr, nullptr};
    XDir* root = nullptr;
    uint64_t rootCreationTime = 0;
    uint64_t rootLastWriteTime = 0;
    uint32_t rootAttributes = 0;
    uint8_t rootReserved[16] = {};
    uint16_t rootSecurityIndex = kNoSecurity;
    uint8_t state = 1; // 1 created in this run, 2 found again
    XDrive* previous = nullptr;
    XDrive* next = nullptr;
};

// The statistics and result of a run.
struct XRunStats {
    SYSTEMTIME runStart = {};
    uint64_t runStartTime = 0;
    uint64_t recentLimit = 0;
    SYSTEMTIME runEnd = {};
    uint64_t excludedBytes = 0;
    uint64_t estimatedBytes = 0;
    uint64_t scannedBytes = 0;
    SYSTEMTIME scanStart = {};
    SYSTEMTIME scanEnd = {};
    uint64_t analyzeTotal = 0;
    uint64_t analyzeDone = 0;
    SYSTEMTIME analyzeStart = {};
    SYSTEMTIME analyzeEnd = {};
    std::vector<uint64_t> inventoryUploadDone;
    std::vector<uint64_t> inventoryUploadTotal;
    std::vector<SYSTEMTIME> inventoryUploadStart;
    std::vector<SYSTEMTIME> inventoryUploadEnd;
    std::vector<int32_t> dataObjectsDone;
    std::vector<int32_t> dataObjectsTotal;
    std::vector<uint64_t> dataBytesSent;
    std::vector<uint64_t> dataBytesDone;
    std::vector<uint64_t> dataBytesTotal;
    std::vector<SYSTEMTIME> dataStart;
    std::vector<SYSTEMTIME> dataEnd;
    std::vector<int32_t> destinationResults;
    std::vector<bool> destinationFailed;
    // Shared between the job's threads: the checkpoint, the scanner and the analyzer set them.
    std::atomic<uint8_t> failed{0};
    std::atomic<int32_t> result{JOB_OK};
    uint8_t rebootNeeded = 0;
    uint8_t reuploadInventory = 0;
    std::wstring RestoredSystemHive;
    uint8_t restoreStarted = 0;

    void Reset();
    // Adds to the bytes hashed; the analyzer and the download threads add at once.
    void AddAnalyzedBytes(uint64_t bytes);
};

// The security descriptors of an inventory, each stored once and referred to by index.
class XAclTable {
public:
    // The index of an equal descriptor, or of the copy appended now; kNoSecurity when the table is
    // full (the index is 16 bits and kNoSecurity means "none").
    uint16_t Intern(const uint8_t* bytes, uint32_t length);
    size_t Size() const;
    // The descriptor at `index`; empty when there is none.
    std::vector<uint8_t> At(uint16_t index) const;
    void Clear();

private:
    mutable std::mutex lock_; // two analyzer threads and the download threads intern at once
    std::map<std::pair<uint32_t, std::vector<uint8_t>>, uint16_t> byBytes_;
    std::vector<std::vector<uint8_t>> entries_;
};


// Where the stream parser stands between two pieces of a stream.
struct InventoryParserState {
    enum Stage { Magic, Header, Table, Records, Done, Failed };
    Stage stage = Magic;
    std::vector<uint8_t> carry; // the start of a field or record that the last piece cut off
    std::string headerLine;
    int headerLines = 0;
    std::string digestLine;
    std::string versionLine;
    uint32_t tableEntries = 0;
    uint32_t tableRead = 0;
    uint64_t tableBytes = 0;
    bool tableCounted = false;
    bool volumeMarker = false;
    uint64_t consumed = 0;
    XDrive* volume = nullptr;
    XDir* current = nullptr;
    std::wstring failure;
};

// The catalogue of one backup and the state of the run going on.
class XInventory {
public:
    XInventory();
    ~XInventory();
    XInventory(const XInventory&) = delete;
    XInventory& operator=(const XInventory&) = delete;

    // Empties the catalogue before a load; the statistics, flags and exclusions stay.
    void Reset();

    XHash* FindHash(const uint8_t* digest, int count) const;
    void LinkHash(XFile* file, const uint8_t* digest, uint32_t value);
    void AppendLink(XLinkList& list, void* item);
    // Appends a new chunk record (digest and length, in no file's list) to `list`, outside the chunk
    // index: the chunks of a file at a destination or being verified. False when the pool is out.
    bool AppendChunk(XLinkList& list, const uint8_t* digest, uint32_t length);
    uint16_t InternAcl(const uint8_t* bytes, uint32_t length) { return securityTable.Intern(bytes, length); }

    // Volume records.
    XDrive* FindOrAddVolume(const std::wstring& name, const std::wstring& shadowPath);

    // The run's name and display time, from the user's name and the local time.
    void MakeRunName();
    // Saves the inventory stream, named by its digest and zipped, in the current destination's
    // history folder; the run name becomes the archive's name. False (and JOB_STREAM_ERROR) when
    // anything of it failed.
    bool SaveInventory();
    bool SaveBinaryStream(std::wstring& name);
    // Loads a zipped inventory found in one of the history folders; false when it failed.
    bool FLoadB(const std::wstring& name);
    // Parses one piece of a stream, continuing where the last piece ended. False once the stream
    // is found broken (the reason is in parser.failure).
    bool FParseBinaryStream(const uint8_t* bytes, size_t length);
    // True when the stream parsed so far ended where an inventory may end.
    bool ParseComplete() const;
    void ResetParser();

    // New records with every field set (security index "none", no children).
    XDir* NewDir(void* parent, const wchar_t* name);
    XFile* NewFile(XDir* parent, const wchar_t* name);

    std::unique_ptr<XStringPool> pool;
    XRunStats statistics;
    std::wstring runName;
    std::wstring baseRunName;
    std::wstring runTimeText;
    std::vector<std::wstring> headerListA;
    std::vector<std::wstring> runVolumes;
    std::vector<std::wstring> headerListB;
    std::string phraseDigest;
    std::atomic<uint8_t> backupRunning{0};
    std::atomic<uint8_t> restoreRunning{0};
    uint8_t refreshSecurity = 0;
    std::string version;
    XExclusion exclusions;
    BuiltinPatternTable builtinPatterns;
    XDrive* firstVolume = nullptr;
    XDrive* lastVolume = nullptr;
    XAclTable securityTable;
    uint8_t restoreFlags[2] = {0, 0};
    void* restoreRoot = nullptr;
    std::wstring restoreDestination;
    std::vector<std::wstring> destinationDriveNames;
    std::vector<std::wstring> sourceDriveNames;
    std::vector<XFile*> newFiles;
    std::vector<XFile*> filesToRereadSecurity;
    std::vector<XFile*> changedFiles;
    std::vector<XFile*> matchedFiles;
    std::vector<XFile*> deletedFiles;
    std::vector<XFile*> readFailures;
    std::vector<XDir*> newDirs;
    std::vector<XDir*> dirsToRereadSecurity;
    std::vector<XDir*> changedDirs;
    std::vector<XDir*> deletedDirs;
    std::vector<std::string> requestedChunks;
    std::vector<std::wstring> safeRestoreDeletions;
    std::vector<XFile*> filesToRestore;
    std::vector<void*> junctionsToRestore;
    std::vector<void*> hardLinksToRestore;
    std::vector<void*> registryFilesToRestore;
    std::vector<std::wstring> hiveFiles;
    std::vector<std::wstring> hiveKeys;
    std::vector<std::wstring> excludedPaths;
    std::vector<XFile*> hotFiles;
    InventoryParserState parser;
    // LAB, LUB, DAB, DUB, FAB, FUB, SBA, SBU, THB.
    int64_t loadCounters[9] = {};
    std::vector<XLinkList> hashIndex; // 65,536 buckets by the digest's first two bytes

private:
    void ReleaseVolumes();
    void ClearCatalogue();
};

// The current inventory; readers fetch it each time they use it.
extern std::atomic<XInventory*> g_Inventory;

// Finds the newest validated inventory present at every destination and loads it into g_Inventory
// (created when null); false when there is none or it could not be loaded.
bool LoadNewestInventory();
// The newest validated inventory's name in the current destination's history folder, or empty.
std::wstring FindNewestInventory();

// Appends a file at the end of a directory's files.
void AppendFile(XDir* directory, XFile* file);
void AppendDir(XDir* parent, XDir* directory);
