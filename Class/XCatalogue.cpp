/*
 * Builds and empties the in-memory tree of one backup and shares equal chunks and equal security
 * descriptors between its files. Directory, file, chunk and list-cell records are carved from one
 * pool, so they have no individual release and vanish together when the pool is replaced. NewDir
 * and NewFile only create a record; AppendDir and AppendFile then hook it into its parent's list.
 * LinkHash ties a file to its chunks through the bucket index, while descriptors sit in a separate
 * table that takes its own lock in each public method.
 */
#include "Class/XCatalogue.h"

#include "Class/XLog.h"

#include <cstring>
#include <functional>
#include <new>
#include <string_view>

namespace {

constexpr size_t kBuckets = 65536;

size_t BucketOf(const uint8_t* digest)
{
    // Bytes 0x34, 0x12 give 52 + 256 * 18 = 4660. Two bytes reach at most 65535, so the result is
    // a valid index into the kBuckets lists without a bounds check.
    return digest[0] + 256u * digest[1];
}

} // namespace

size_t XAclTable::Digest(const uint8_t* bytes, uint32_t length)
{
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

// The digest only narrows the search. Different descriptors can share a hash value, so length and
// bytes decide; the zero-length test keeps memcmp away from the possibly null data pointer of an
// empty vector.
uint16_t XAclTable::FindLocked(size_t digest, const uint8_t* bytes, uint32_t length) const
{
    const auto range = byDigest_.equal_range(digest);
    for (auto it = range.first; it != range.second; ++it) {
        const std::vector<uint8_t>& entry = entries_[it->second];
        if (entry.size() == length && (length == 0 || std::memcmp(entry.data(), bytes, length) == 0))
            return it->second;
    }
    return kNoSecurity;
}

bool XAclTable::AppendLocked(size_t digest, const uint8_t* bytes, uint32_t length)
{
    // The last index handed out is 0xFFFE, because 0xFFFF would read as "no descriptor".
    if (entries_.size() >= kNoSecurity)
        return false;
    const uint16_t index = static_cast<uint16_t>(entries_.size());
    // Only the first of equal descriptors goes into the lookup: interning finds the lowest index,
    // and a table full of one repeated descriptor doesn't make every lookup walk all its copies.
    if (FindLocked(digest, bytes, length) == kNoSecurity)
        byDigest_.emplace(digest, index);
    entries_.emplace_back(bytes, bytes + length);
    return true;
}

uint16_t XAclTable::Intern(const uint8_t* bytes, uint32_t length)
{
    std::lock_guard<std::mutex> guard(lock_);
    const size_t digest = Digest(bytes, length);
    const uint16_t found = FindLocked(digest, bytes, length);
    if (found != kNoSecurity)
        return found;
    if (!AppendLocked(digest, bytes, length)) {
        XLOG(LogLevelError, L"XInventory::InternAcl", L"Security descriptor table full: %i entries\n",
             static_cast<int>(entries_.size()));
        return kNoSecurity;
    }
    // The lock is still held from the append, so the last entry is the one just added.
    return static_cast<uint16_t>(entries_.size() - 1);
}

bool XAclTable::Append(const uint8_t* bytes, uint32_t length)
{
    std::lock_guard<std::mutex> guard(lock_);
    return AppendLocked(Digest(bytes, length), bytes, length);
}

size_t XAclTable::Size() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

// Returns a copy made under the lock, so the caller's bytes stay valid when another thread's
// append moves the entries.
std::vector<uint8_t> XAclTable::At(uint16_t index) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return index < entries_.size() ? entries_[index] : std::vector<uint8_t>();
}

void XAclTable::Clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    byDigest_.clear();
    entries_.clear();
}

XCatalogue::XCatalogue() : pool(std::make_unique<XStringPool>()), hashIndex(kBuckets) {}

XCatalogue::~XCatalogue()
{
    ReleaseVolumes();
}

void XCatalogue::ReleaseVolumes()
{
    // The volume records live in the pool but own heap texts.
    for (XDrive* drive = firstVolume; drive != nullptr;) {
        // Read the link before the destructor ends the record's lifetime. Only the destructor runs
        // here; the memory itself belongs to the pool.
        XDrive* next = drive->next;
        drive->~XDrive();
        drive = next;
    }
    firstVolume = lastVolume = nullptr;
}

void XCatalogue::ClearCatalogue()
{
    // Must come before the pool is replaced, since it walks and destroys records that live in it.
    ReleaseVolumes();
    securityTable.Clear();
    // The cells point into the old pool, so each bucket is emptied while the bucket count stays
    // the same.
    for (XLinkList& bucket : hashIndex)
        bucket = XLinkList();
    pool = std::make_unique<XStringPool>();
    runName.clear();
    baseRunName.clear();
    headerListA.clear();
    headerListB.clear();
}

// Compares the first count bytes, at most 16, but the bucket choice always reads two bytes of the
// digest.
XHash* XCatalogue::FindHash(const uint8_t* digest, int count) const
{
    for (XLink* link = hashIndex[BucketOf(digest)].first; link != nullptr; link = link->next) {
        auto* hash = static_cast<XHash*>(link->item);
        if (hash != nullptr && std::memcmp(hash->digest, digest, static_cast<size_t>(count)) == 0)
            return hash;
    }
    return nullptr;
}

void XCatalogue::AppendLink(XLinkList& list, void* item)
{
    // A list whose only cell holds no item gets that cell filled instead of a second one.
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

bool XCatalogue::AppendChunk(XLinkList& list, const uint8_t* digest, uint32_t length)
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

// Links both ways: the chunk joins the file's list and the file joins the chunk's. A known digest
// reuses its record and keeps the value first stored. A file that contains the same chunk twice
// gets two cells in each list, which preserves its chunk order.
void XCatalogue::LinkHash(XFile* file, const uint8_t* digest, uint32_t value)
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
        AppendLink(hashIndex[BucketOf(digest)], hash);
    }
    AppendLink(file->chunks, hash);
    AppendLink(hash->files, file);
}

XDir* XCatalogue::NewDir(void* parent, const wchar_t* name)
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

// Sets the parent pointer only; the directory doesn't list the file until AppendFile runs.
XFile* XCatalogue::NewFile(XDir* parent, const wchar_t* name)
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
    // The file isn't unhooked from an earlier list, so it must not be in one. In an empty
    // directory it becomes both first and last.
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
