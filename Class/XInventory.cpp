#include "Class/XInventory.h"

#include "Class/XLog.h"
#include "Class/XTreeLookup.h"

#include <cstring>
#include <new>

std::atomic<XInventory*> g_Inventory{nullptr};

void XRunStats::AddAnalyzedBytes(uint64_t bytes)
{
    static_assert(sizeof(analyzeDone) == sizeof(LONG64), "64-bit counter");
    InterlockedExchangeAdd64(reinterpret_cast<volatile LONG64*>(&analyzeDone), static_cast<LONG64>(bytes));
}

void XRunStats::Reset()
{
    result = JOB_OK;
    failed = 0;
    rebootNeeded = 0;
    reuploadInventory = 0;
    restoreStarted = 0;
    RestoredSystemHive.clear();
    excludedBytes = estimatedBytes = scannedBytes = 0;
    scanStart.wYear = 0;
    analyzeTotal = analyzeDone = 0;
    analyzeStart.wYear = 0;
    inventoryUploadDone.clear();
    inventoryUploadTotal.clear();
    inventoryUploadStart.clear();
    dataObjectsDone.clear();
    dataObjectsTotal.clear();
    dataBytesSent.clear();
    dataBytesDone.clear();
    dataBytesTotal.clear();
    dataStart.clear();
}

uint16_t XAclTable::Intern(const uint8_t* bytes, uint32_t length)
{
    std::lock_guard<std::mutex> guard(lock_);
    std::pair<uint32_t, std::vector<uint8_t>> key(length, std::vector<uint8_t>(bytes, bytes + length));
    auto found = byBytes_.find(key);
    if (found != byBytes_.end())
        return found->second;
    if (entries_.size() >= kNoSecurity) {
        XLOG(LogLevelError, L"XInventory::InternAcl", L"Security descriptor table full: %i entries\n",
             static_cast<int>(entries_.size()));
        return kNoSecurity;
    }
    const uint16_t index = static_cast<uint16_t>(entries_.size());
    entries_.push_back(key.second);
    byBytes_.emplace(std::move(key), index);
    return index;
}

size_t XAclTable::Size() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

std::vector<uint8_t> XAclTable::At(uint16_t index) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return index < entries_.size() ? entries_[index] : std::vector<uint8_t>();
}

void XAclTable::Clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    byBytes_.clear();
    entries_.clear();
}

XInventory::XInventory() : pool(std::make_unique<XStringPool>()), hashIndex(65536)
{
    statistics.Reset();
    ClearLookupCaches();
}

XInventory::~XInventory()
{
    // The caches may point at this inventory's nodes.
    ClearLookupCaches();
    ReleaseVolumes();
}

void XInventory::ReleaseVolumes()
{
    // The volume records live in the pool but own heap texts.
    for (XDrive* drive = firstVolume; drive != nullptr;) {
        XDrive* next = drive->next;
        drive->~XDrive();
        drive = next;
    }
    firstVolume = lastVolume = nullptr;
}

void XInventory::ClearCatalogue()
{
    securityTable.Clear();
    newFiles.clear();
    filesToRereadSecurity.clear();
    changedFiles.clear();
    matchedFiles.clear();
    deletedFiles.clear();
    readFailures.clear();
    newDirs.clear();
    dirsToRereadSecurity.clear();
    changedDirs.clear();
    deletedDirs.clear();
    filesToRestore.clear();
    hotFiles.clear();
    for (XLinkList& bucket : hashIndex)
        bucket = XLinkList();
}

void XInventory::Reset()
{
    // The lookup caches would point into the pool that is about to go.
    ClearLookupCaches();
    ReleaseVolumes();
    ClearCatalogue();
    pool = std::make_unique<XStringPool>();
    runName.clear();
    baseRunName.clear();
    headerListA.clear();
    headerListB.clear();
}

XHash* XInventory::FindHash(const uint8_t* digest, int count) const
{
    const size_t bucket = digest[0] + 256u * digest[1];
    for (XLink* link = hashIndex[bucket].first; link != nullptr; link = link->next) {
        auto* hash = static_cast<XHash*>(link->item);
        if (hash != nullptr && std::memcmp(hash->digest, digest, static_cast<size_t>(count)) == 0)
            return hash;
    }
    return nullptr;
}

void XInventory::AppendLink(XLinkList& list, void* item)
{
    if (list.first != nullptr && list.first == list.last && list.first->item == nullptr) {
        list.first->item = item;
        return;
    }
    auto* cell = static_cast<XLink*>(pool->Alloc(sizeof(XLink), PoolLink));
    if (cell == nullptr)
        return;
    cell->item = item;
    cell->next = nullptr;
    if (list.last != nullptr)
        list.last->next = cell;
    else
        list.first = cell;
    list.last = cell;
}

bool XInventory::AppendChunk(XLinkList& list, const uint8_t* digest, uint32_t length)
{
    void* memory = pool->Alloc(sizeof(XHash), PoolHash);
    if (memory == nullptr)
        return false;
    auto* hash = new (memory) XHash();
    std::memcpy(hash->digest, digest, sizeof(hash->digest));
    hash->value = length;
    hash->files = XLinkList();
    AppendLink(list, hash);
    return true;
}

void XInventory::LinkHash(XFile* file, const uint8_t* digest, uint32_t value)
{
    XHash* hash = FindHash(digest, 16);
    if (hash == nullptr) {
        void* memory = pool->Alloc(sizeof(XHash), PoolHash);
        if (memory == nullptr)
            return;
        hash = new (memory) XHash();
        std::memcpy(hash->digest, digest, 16);
        hash->value = value;
        hash->files = XLinkList();
        AppendLink(hashIndex[digest[0] + 256u * digest[1]], hash);
    }
    AppendLink(file->chunks, hash);
    AppendLink(hash->files, file);
}

XDir* XInventory::NewDir(void* parent, const wchar_t* name)
{
    void* memory = pool->Alloc(sizeof(XDir), PoolDir);
    if (memory == nullptr)
        return nullptr;
    // Pool memory is not cleared: value-initialise every field.
    auto* dir = new (memory) XDir();
    dir->parent = parent;
    dir->name = PackXString(name, *pool);
    dir->securityIndex = kNoSecurity;
    dir->state = 255;
    return dir;
}

XFile* XInventory::NewFile(XDir* parent, const wchar_t* name)
{
    void* memory = pool->Alloc(sizeof(XFile), PoolFile);
    if (memory == nullptr)
        return nullptr;
    auto* file = new (memory) XFile();
    file->parent = parent;
    file->name = PackXString(name, *pool);
    file->securityIndex = kNoSecurity;
    file->state = 255;
    return file;
}

void AppendFile(XDir* directory, XFile* file)
{
    file->parent = directory;
    file->previous = directory->lastFile;
    file->next = nullptr;
    if (directory->lastFile != nullptr)
        directory->lastFile->next = file;
    else
        directory->firstFile = file;
    directory->lastFile = file;
}

void AppendDir(XDir* parent, XDir* directory)
{
    directory->parent = parent;
    directory->previous = parent->lastDir;
    directory->next = nullptr;
    if (parent->lastDir != nullptr)
        parent->lastDir->next = directory;
    else
        parent->firstDir = directory;
    parent->lastDir = directory;
}
