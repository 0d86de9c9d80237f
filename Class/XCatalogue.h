#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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

// The security descriptors of an inventory, referred to by 16-bit index. Each descriptor's bytes
// are held once, in the entries; the lookup maps a digest of the bytes to the indexes of the
// entries that carry it, so a table read from a stream costs its own size and no more.
class XAclTable {
public:
    // The index of an equal descriptor (the lowest, when a loaded table holds it twice), or of the
    // copy appended now; kNoSecurity when the table is full (the index is 16 bits and kNoSecurity
    // means "none").
    uint16_t Intern(const uint8_t* bytes, uint32_t length);
    // Appends a descriptor as the next entry even when an equal one is held: a loaded table keeps
    // every entry at the index its records refer to. False when the table is full.
    bool Append(const uint8_t* bytes, uint32_t length);
    size_t Size() const;
    // The descriptor at `index`; empty when there is none.
    std::vector<uint8_t> At(uint16_t index) const;
    void Clear();

private:
    static size_t Digest(const uint8_t* bytes, uint32_t length);
    // Both with the lock held.
    uint16_t FindLocked(size_t digest, const uint8_t* bytes, uint32_t length) const;
    bool AppendLocked(size_t digest, const uint8_t* bytes, uint32_t length);

    mutable std::mutex lock_; // two analyzer threads and the download threads intern at once
    std::unordered_multimap<size_t, uint16_t> byDigest_;
    std::vector<std::vector<uint8_t>> entries_;
};

// The catalogue of one backup: the pool holding every record and name, the volume list with each
// volume's directory and file tree, the chunk-digest index, the security-descriptor table, and the
// texts of the stream header (run name, header lists, phrase digest, version).
//
// Threads: built by one thread at a time, the loader's calling thread (the stream parser) or the
// scanner's consumer; during analysis the analyzer's hashing thread links chunks and its threads
// intern descriptors (the table and the pool have their own locks). After the scan the tree's
// shape is fixed and the analyzer, upload and restore threads read it without locks, as does the
// user-interface thread for display. Clear runs only while no job thread uses the catalogue.
class XCatalogue {
public:
    XCatalogue();
    ~XCatalogue();
    XCatalogue(const XCatalogue&) = delete;
    XCatalogue& operator=(const XCatalogue&) = delete;

    XHash* FindHash(const uint8_t* digest, int count) const;
    void LinkHash(XFile* file, const uint8_t* digest, uint32_t value);
    void AppendLink(XLinkList& list, void* item);
    // Appends a new chunk record (digest and length, in no file's list) to `list`, outside the chunk
    // index: the chunks of a file at a destination or being verified. False when the pool is out.
    bool AppendChunk(XLinkList& list, const uint8_t* digest, uint32_t length);
    uint16_t InternAcl(const uint8_t* bytes, uint32_t length) { return securityTable.Intern(bytes, length); }

    // New records with every field set (security index "none", no children).
    XDir* NewDir(void* parent, const wchar_t* name);
    XFile* NewFile(XDir* parent, const wchar_t* name);

    std::unique_ptr<XStringPool> pool;
    // The run's name (after saving, the archive's), as first made, and its start for display.
    std::wstring runName;
    std::wstring baseRunName;
    std::wstring runTimeText;
    std::vector<std::wstring> headerListA;
    std::vector<std::wstring> headerListB;
    // Read from a loaded stream's header; the next load's header replaces them.
    std::string phraseDigest;
    std::string version;
    XDrive* firstVolume = nullptr;
    XDrive* lastVolume = nullptr;
    XAclTable securityTable;
    std::vector<XLinkList> hashIndex; // 65,536 buckets by the digest's first two bytes

protected:
    // Empties the volumes, the tree, the chunk index, the descriptor table, the run names and the
    // header lists, on a new pool. Nodes held elsewhere must be forgotten first.
    void ClearCatalogue();

private:
    void ReleaseVolumes();
};

// Appends a file at the end of a directory's files.
void AppendFile(XDir* directory, XFile* file);
void AppendDir(XDir* parent, XDir* directory);
