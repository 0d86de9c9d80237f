/*
 * Matches scanned records one at a time against the inventory tree, setting states on nodes and
 * filling the inventory's lists of what is new, changed or to be restored. A directory's children
 * are marked unseen before its entries arrive, so a node still carrying that mark when the listing
 * ends can be treated as gone. CompareDir hands back the node under which the following records
 * are compared, so a directory's record must come before those of its contents. With
 * inventory.backupRunning set, nodes take on the scanned values; otherwise they keep the backup's
 * values.
 */
#include "Util/Scan/ScanCompare.h"

#include "Class/XOptions.h"
#include "Class/XTreeLookup.h"

#include <cstring>
#include <cwchar>

std::atomic<int32_t> g_FilesToAnalyze{0};

namespace {

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
uint64_t Time64(const FILETIME& time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

uint64_t SizeOf(const WIN32_FIND_DATAW& record)
{
    return (static_cast<uint64_t>(record.nFileSizeHigh) << 32) | record.nFileSizeLow;
}

bool DirFieldsEqual(const XDir* dir, const WIN32_FIND_DATAW& record)
{
    return dir->creationTime == Time64(record.ftCreationTime) && dir->lastWriteTime == Time64(record.ftLastWriteTime) &&
           dir->attributes == record.dwFileAttributes;
}

void CopyDirFields(XDir* dir, const WIN32_FIND_DATAW& record)
{
    dir->creationTime = Time64(record.ftCreationTime);
    dir->lastWriteTime = Time64(record.ftLastWriteTime);
    dir->attributes = record.dwFileAttributes;
}

void QueueForAnalysis(XInventory& inventory, const WIN32_FIND_DATAW& record)
{
    ++g_FilesToAnalyze;
    // The fixed 20 means that even an empty file adds to the total; a 100-byte file adds 120.
    inventory.statistics.analyzeTotal += SizeOf(record) + 20;
}

// A directory node that is not linked anywhere yet.
XDir* MakeDir(XInventory& inventory, XDir* parent, const std::wstring& name, const WIN32_FIND_DATAW& record)
{
    XDir* dir = inventory.NewDir(parent, name.c_str());
    // Throws a wide string literal, so a handler for std::exception does not catch it.
    if (dir == nullptr)
        throw L"the inventory's pool is exhausted";
    CopyDirFields(dir, record);
    // This state makes the comparisons below the directory skip their lookups: it has no children
    // from an earlier scan to match.
    dir->state = NodeNew;
    return dir;
}

} // namespace

// Goes one level down only. Deeper levels get their mark when CompareDir matches the directory
// that holds them.
void MarkChildrenUnseen(XDir* directory)
{
    for (XDir* dir = directory->firstDir; dir != nullptr; dir = dir->next)
        dir->state = NodeUnseen;
    for (XFile* file = directory->firstFile; file != nullptr; file = file->next)
        file->state = NodeUnseen;
}

// The state of `directory` itself is left alone; a caller that wants it changed sets it
// separately.
void MarkSubtreeSame(XDir* directory)
{
    // Iterative, so a deep tree can't exhaust the stack.
    std::vector<XDir*> pending{directory};
    while (!pending.empty()) {
        XDir* dir = pending.back();
        pending.pop_back();
        for (XFile* file = dir->firstFile; file != nullptr; file = file->next)
            file->state = NodeSame;
        for (XDir* child = dir->firstDir; child != nullptr; child = child->next) {
            child->state = NodeSame;
            pending.push_back(child);
        }
    }
}

// `suggested` must be null or one of the same siblings, because a match behind it is returned
// without checking its parent. With children A, B, C, D and suggestion B, looking up C takes one
// comparison; looking up A tries C and D, then restarts at the front.
XDir* FindChildDir(XDir* firstChild, const wchar_t* name, XDir* suggested)
{
    if (firstChild == nullptr)
        return nullptr;
    if (suggested != nullptr) {
        for (XDir* dir = suggested->next; dir != nullptr; dir = dir->next) {
            if (NodeNameEquals(dir->name, name)) {
                ++SugHitD;
                return dir;
            }
        }
    }
    for (XDir* dir = firstChild; dir != nullptr; dir = dir->next) {
        if (NodeNameEquals(dir->name, name))
            return dir;
        // Counts only the failed comparisons of this full pass, so a high figure means that the
        // suggestions seldom helped.
        ++SugTD;
    }
    return nullptr;
}

XDir* CompareDir(XInventory& inventory, XDir* current, const WIN32_FIND_DATAW& record, XDir* suggested)
{
    XDir* found = current->state == NodeNew ? nullptr : FindChildDir(current->firstDir, record.cFileName, suggested);
    const bool backup = inventory.backupRunning != 0;
    if (found != nullptr) {
        // Needed even when the directory's own fields are equal, as its contents are still
        // compared entry by entry.
        MarkChildrenUnseen(found);
        if (!backup)
            inventory.foundDirs.push_back(found);
        if (DirFieldsEqual(found, record)) {
            found->state = NodeSame;
            if (inventory.refreshSecurity)
                inventory.dirsToRereadSecurity.push_back(found);
        } else {
            // In a restore the node is marked and listed, but its times and attributes stay those
            // of the backup.
            found->state = NodeChanged;
            if (backup)
                CopyDirFields(found, record);
            inventory.changedDirs.push_back(found);
        }
        return found;
    }
    XDir* dir = MakeDir(inventory, current, record.cFileName, record);
    if (backup)
        AppendDir(current, dir);
    inventory.newDirs.push_back(dir);
    // Returned in a restore too, though not linked there: the records below need a current
    // directory, and its new state makes them come out as new.
    return dir;
}

void CompareJunction(XInventory& inventory, XDir* current, const WIN32_FIND_DATAW& record,
                     const std::wstring& reparseText, bool reparseKnown)
{
    XDir* found = current->state == NodeNew ? nullptr : FindXDir(current->firstDir, record.cFileName);
    const bool backup = inventory.backupRunning != 0;
    // A colon can't occur in a Windows file name, so the first one marks where the entry's name
    // ends and its reparse text begins.
    const std::wstring storedName = std::wstring(record.cFileName) + L":" + reparseText;
    if (found != nullptr) {
        if (!backup)
            inventory.foundDirs.push_back(found);
        // Without its reparse data nothing can be said about it: keep what the inventory had.
        if (!reparseKnown || DirFieldsEqual(found, record)) {
            found->state = NodeSame;
            if (inventory.refreshSecurity)
                inventory.dirsToRereadSecurity.push_back(found);
            return;
        }
        if (backup) {
            found->state = NodeChanged;
            CopyDirFields(found, record);
            // The name carries the reparse text, so it is packed again along with the changed
            // fields.
            found->name = PackXString(storedName.c_str(), *inventory.pool);
        }
        inventory.changedDirs.push_back(found);
        return;
    }
    // A junction that only the destination holds leaves no trace in a restore, neither a node nor
    // a list entry.
    if (!backup)
        return;
    XDir* dir = MakeDir(inventory, current, storedName, record);
    AppendDir(current, dir);
    inventory.newDirs.push_back(dir);
}

XFile* CompareFile(XInventory& inventory, XDir* current, const WIN32_FIND_DATAW& record, XFile* suggested)
{
    // An excluded file is never looked up. If an earlier scan left a node for it, that node stays
    // unseen and is handled as gone when the listing ends.
    if (inventory.exclusions.MatchFile(record.cFileName)) {
        if (g_Options.debugLogging) {
            std::wstring path;
            NodeFullPath(current, path);
            inventory.excludedPaths.push_back(path + L"\\" + record.cFileName);
        }
        inventory.statistics.excludedBytes += SizeOf(record);
        return nullptr;
    }
    // Counted here, past the exclusions, so that no file is both scanned and excluded.
    inventory.statistics.scannedBytes += SizeOf(record);
    const bool backup = inventory.backupRunning != 0;
    XFile* found = current->state == NodeNew ? nullptr : FindNodeByName(current->firstFile, record.cFileName, suggested);
    if (found != nullptr) {
        const bool sameSize = found->sizeHigh == record.nFileSizeHigh && found->sizeLow == record.nFileSizeLow;
        // With trustTimeStamps off, equal metadata proves nothing and every file found is queued
        // for analysis.
        const bool unchanged = g_Options.trustTimeStamps && sameSize &&
                               found->creationTime == Time64(record.ftCreationTime) &&
                               found->lastWriteTime == Time64(record.ftLastWriteTime) &&
                               found->attributes == record.dwFileAttributes;
        if (unchanged) {
            found->state = NodeSame;
            if (inventory.refreshSecurity)
                inventory.filesToRereadSecurity.push_back(found);
        } else if (backup) {
            found->state = NodeChanged;
            found->attributes = record.dwFileAttributes;
            found->creationTime = Time64(record.ftCreationTime);
            found->lastWriteTime = Time64(record.ftLastWriteTime);
            found->sizeHigh = record.nFileSizeHigh;
            found->sizeLow = record.nFileSizeLow;
            inventory.changedFiles.push_back(found);
            QueueForAnalysis(inventory, record);
        } else if (sameSize) {
            // The analyzer compares the destination's chunks with the backup's.
            found->state = NodeSame;
            // The list, not the state, carries the work here; the state only keeps the node from
            // being taken for gone.
            inventory.changedFiles.push_back(found);
            QueueForAnalysis(inventory, record);
        } else {
            // Another size: it differs from the backup's copy, which is put back. The record keeps
            // the backup's size: it is the file being restored, and the restore explorer shows it.
            found->state = NodeSame;
            inventory.filesToRestore.push_back(found);
            // The scanned size is what counts: a 1000-byte backup file that is 1200 bytes at the
            // destination adds 1220, while its node keeps 1000.
            QueueForAnalysis(inventory, record);
        }
        return found;
    }
    XFile* file = inventory.NewFile(current, record.cFileName);
    if (file == nullptr)
        throw L"the inventory's pool is exhausted";
    file->state = NodeNew;
    file->attributes = record.dwFileAttributes;
    file->creationTime = Time64(record.ftCreationTime);
    file->lastWriteTime = Time64(record.ftLastWriteTime);
    file->sizeHigh = record.nFileSizeHigh;
    file->sizeLow = record.nFileSizeLow;
    // A restore compares against the backup being restored: a file only the destination holds
    // must not join the backup's tree, or later restores and the restore explorer would take it
    // for part of the backup. Its parent still gives it its path.
    if (backup)
        AppendFile(current, file);
    inventory.newFiles.push_back(file);
    QueueForAnalysis(inventory, record);
    return nullptr;
}

// Leaves out `directory` itself, which the caller lists. If A holds B and x.txt, and B holds
// y.txt, a call on A adds B to the directories and y.txt, then x.txt, to the files. Parents thus
// precede their subdirectories. Recursion goes as deep as the tree.
void ListDeletedSubtree(XInventory& inventory, XDir* directory)
{
    for (XDir* child = directory->firstDir; child != nullptr; child = child->next) {
        inventory.deletedDirs.push_back(child);
        ListDeletedSubtree(inventory, child);
    }
    for (XFile* file = directory->firstFile; file != nullptr; file = file->next)
        inventory.deletedFiles.push_back(file);
}

void CollectSafeRestoreCopy(XInventory& inventory, const std::wstring& directory, const std::wstring& name)
{
    // The match is case-sensitive and may lie anywhere in the name. The path is only collected;
    // nothing is deleted here.
    if (name.find(L".ORVEL.") != std::wstring::npos)
        inventory.safeRestoreDeletions.push_back(directory + L"\\" + name);
}

XDrive* FindRestoreVolume(XDrive* first, const std::wstring& rootName)
{
    for (XDrive* drive = first; drive != nullptr; drive = drive->next) {
        // Volumes without a restore name are passed over, and the first match in list order wins.
        if (drive->restoreName != nullptr && XStringEquals(drive->restoreName, rootName.c_str()))
            return drive;
    }
    return nullptr;
}

bool BuildReparseText(const uint8_t* data, size_t size, std::wstring& text)
{
    text.clear();
    constexpr size_t kPathBuffer = 16;
    // The last field read is four bytes at offset 16, so 20 bytes are the minimum. On failure
    // `text` is already empty.
    if (data == nullptr || size < kPathBuffer + 4)
        return false;
    auto u16 = [&](size_t at) {
        uint16_t value;
        std::memcpy(&value, data + at, 2);
        return static_cast<unsigned long>(value);
    };
    auto u32 = [&](size_t at) {
        uint32_t value;
        std::memcpy(&value, data + at, 4);
        return static_cast<unsigned long>(value);
    };
    // Entries 3 to 6 are the offset and length of the substitute name, then of the print name. In
    // a mount point's data the path buffer starts at byte 16, so the last entry there is its first
    // two characters read as a number.
    const unsigned long fields[8] = {u32(0), u16(4), u16(6), u16(8), u16(10), u16(12), u16(14), u32(16)};
    auto name = [&](unsigned long offset, unsigned long length) {
        const size_t start = kPathBuffer + offset;
        // Testing `start` first keeps the subtraction from wrapping. With size 100 and start 90, a
        // length of 20 exceeds the 10 bytes left and yields an empty name.
        if (start > size || length > size - start)
            return std::wstring();
        // Lengths are in bytes and a wide character takes two: 44 bytes give 22 characters, and an
        // odd last byte is dropped.
        std::wstring out(length / 2, L'\0');
        std::memcpy(&out[0], data + start, (length / 2) * 2);
        return out;
    };
    text = L"?|";
    for (unsigned long field : fields)
        text += std::to_wstring(field) + L"|";
    text += name(fields[3], fields[4]) + L"|" + name(fields[5], fields[6]) + L"||";
    return true;
}
