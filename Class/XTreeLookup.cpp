/*
 * Finds nodes of the inventory tree by name among siblings, and builds paths by following parent
 * links up to a root or a given stop. The path builders share Components, which gathers the names,
 * and differ mainly in the text they put in front. FindXFile and FindXDir remember the node after
 * their last match, so names asked for in list order are met at the first comparison. Those
 * remembered nodes are shared by all callers and must be cleared before the nodes are freed.
 */
#include "Class/XTreeLookup.h"

#include "Base/DigestText.h"
#include "Base/LogFormat.h"
#include "Class/XLog.h"

#include <algorithm>
#include <vector>

std::atomic<int32_t> SugTF{0}, SugTD{0}, SugHit{0}, SugHitD{0};

namespace {

// The sibling after the last file matched, null after the last of a list. It is only a guess:
// FindXFile checks its parent and name again before answering from it.
std::atomic<XFile*> g_FileSlot{nullptr};
std::atomic<XDir*> g_DirSlot{nullptr};

// UTF-16 is put together low byte first, since the text starts one byte after the kind byte: bytes
// 2, 0x41, 0x01 give 0x0141 for `i` = 0.
wchar_t CharAt(const XString* name, size_t i)
{
    return name[0] == 2 ? static_cast<wchar_t>(name[1 + 2 * i] | (name[2 + 2 * i] << 8)) : name[1 + i];
}

// The names from below the stop (or the root) down to the node, nearest the top first.
bool Components(const XDir* dir, const XString* leaf, const XDir* stop, std::vector<const XString*>& names,
                const XDir*& top)
{
    names.clear();
    // Every component adds at least a separator, so a chain whose names alone pass the longest path
    // can only give a path too long (and a chain that loops ends here too).
    size_t chars = 0;
    if (leaf != nullptr) {
        names.push_back(leaf);
        chars += XStringLength(leaf) + 1;
    }
    const XDir* node = dir;
    while (node != nullptr && node != stop && !node->isRoot) {
        names.push_back(node->name);
        chars += XStringLength(node->name) + 1;
        // The count holds a separator for each component, but a joined path needs one fewer: a
        // count of 32768 is still a path of 32767.
        if (chars > kMaxPathChars + 1)
            return false;
        node = static_cast<const XDir*>(node->parent);
    }
    // The stop, or the root when the stop is not on the way up. Null means the chain ended at
    // neither, which leaves nothing to start a path from.
    top = node;
    if (node == nullptr)
        return false;
    std::reverse(names.begin(), names.end());
    return true;
}

// No separator goes after an empty start or a trailing backslash: "D:\" with a and b gives
// "D:\a\b", an empty start "a\b".
void AppendJoined(std::wstring& out, const std::vector<const XString*>& names)
{
    for (const XString* name : names) {
        if (!out.empty() && out.back() != L'\\')
            out += L'\\';
        out += XWString(name);
    }
}

bool Fail(std::wstring& out)
{
    out.clear();
    return false;
}

// A built path the platform could not take fails whole.
bool Bounded(std::wstring& out)
{
    return out.size() <= kMaxPathChars || Fail(out);
}

// A path that starts from one of the volume record's texts in place of the root's name.
bool PathFromVolume(const XDir* dir, const XString* leaf, XString* XDrive::*prefix, std::wstring& out)
{
    std::vector<const XString*> names;
    const XDir* top = nullptr;
    if (!Components(dir, leaf, nullptr, names, top))
        return Fail(out);
    const XDrive* drive = DriveOf(top);
    out = drive != nullptr ? XWString(drive->*prefix) : std::wstring();
    AppendJoined(out, names);
    return Bounded(out);
}

bool RootPath(const XDir* dir, const XString* leaf, std::wstring& out)
{
    std::vector<const XString*> names;
    const XDir* top = nullptr;
    if (!Components(dir, leaf, nullptr, names, top))
        return Fail(out);
    // The root's name must bring its own separator: "C:\" with a and b.txt becomes "C:\a\b.txt\",
    // then loses the final backslash. For the root alone, "C:\" gives "C:".
    out = XWString(top->name);
    for (const XString* name : names)
        out += XWString(name) + L"\\";
    if (!out.empty())
        out.pop_back();
    return Bounded(out);
}

// The restore scan path of the stop's volume, the suffix without its drive letter ("D:"), then the
// components below the stop. A scan path that ends in a backslash ("D:\") is not doubled by the
// suffix's leading one.
bool PathBelow(const XDir* dir, const XString* leaf, const XDir* stop, const std::wstring& suffix, std::wstring& out)
{
    std::vector<const XString*> names;
    const XDir* top = nullptr;
    if (!Components(dir, leaf, stop, names, top))
        return Fail(out);
    const XDrive* drive = DriveOf(top);
    out = drive != nullptr && drive->restoreScanPath != nullptr ? XWString(drive->restoreScanPath) : std::wstring();
    // "D:\out" leaves "\out", which after a scan path "E:\" makes "E:\out". The size test also
    // keeps substr from throwing on a suffix shorter than two characters.
    std::wstring rest = suffix.size() > 2 ? suffix.substr(2) : std::wstring();
    if (!out.empty() && out.back() == L'\\' && !rest.empty() && rest.front() == L'\\')
        rest.erase(0, 1);
    out += rest;
    AppendJoined(out, names);
    return Bounded(out);
}

} // namespace

// Call this before an inventory's pool goes: the next lookup reads the parent and name through
// whatever the slots hold.
void ClearLookupCaches()
{
    g_FileSlot = nullptr;
    g_DirSlot = nullptr;
}

// Only a root's parent is a volume record; below it the parent is a directory, so the walk must
// stop at isRoot before the cast. Null when the chain has no root.
XDrive* DriveOf(const XDir* dir)
{
    while (dir != nullptr && !dir->isRoot)
        dir = static_cast<const XDir*>(dir->parent);
    return dir != nullptr ? static_cast<XDrive*>(dir->parent) : nullptr;
}

bool NodeNameEquals(const XString* name, const wchar_t* text)
{
    if (name == nullptr || text == nullptr)
        return false;
    // "docs:target" against "docs" meets the colon where the plain name ends, so the colon test
    // must come before the inequality test. A difference or a common end stops the loop before
    // either text is read past its terminator.
    for (size_t i = 0;; ++i) {
        const wchar_t a = CharAt(name, i);
        const wchar_t b = text[i];
        // Agreeing up to a colon on either side: a junction's stored name and its plain name.
        if (a == L':' || b == L':')
            return true;
        if (a != b)
            return false;
        if (a == 0)
            return true;
    }
}

// Tries the slot, then the siblings from `start` to the end, then those from the parent's first
// file up to `start`, so the search may begin at any sibling. Without a parent the earlier ones
// cannot be reached.
XFile* FindXFile(XFile* start, const wchar_t* name)
{
    if (start == nullptr)
        return nullptr;
    XFile* slot = g_FileSlot;
    // The slot counts only for the directory being searched: a same-named file elsewhere is not it.
    if (slot != nullptr && slot->parent == start->parent && NodeNameEquals(slot->name, name)) {
        g_FileSlot = slot->next;
        return slot;
    }
    for (XFile* file = start; file != nullptr; file = file->next) {
        if (XStringEquals(file->name, name)) {
            if (file == start)
                ++SugHit;
            g_FileSlot = file->next;
            return file;
        }
        ++SugTF;
    }
    for (XFile* file = start->parent != nullptr ? start->parent->firstFile : nullptr; file != nullptr && file != start;
         file = file->next) {
        if (XStringEquals(file->name, name)) {
            g_FileSlot = file->next;
            return file;
        }
        ++SugTF;
    }
    return nullptr;
}

// Works like FindXFile, but both scans use NodeNameEquals, so a junction is found by its plain
// name too.
XDir* FindXDir(XDir* start, const wchar_t* name)
{
    if (start == nullptr)
        return nullptr;
    XDir* slot = g_DirSlot;
    if (slot != nullptr && slot->parent == start->parent && NodeNameEquals(slot->name, name)) {
        g_DirSlot = slot->next;
        return slot;
    }
    for (XDir* dir = start; dir != nullptr; dir = dir->next) {
        if (NodeNameEquals(dir->name, name)) {
            if (dir == start)
                ++SugHitD;
            g_DirSlot = dir->next;
            return dir;
        }
        ++SugTD;
    }
    // A root's parent is a volume record, not a directory, so it has no firstDir to go back to.
    XDir* first = start->isRoot || start->parent == nullptr ? nullptr : static_cast<XDir*>(start->parent)->firstDir;
    for (XDir* dir = first; dir != nullptr && dir != start; dir = dir->next) {
        if (NodeNameEquals(dir->name, name)) {
            g_DirSlot = dir->next;
            return dir;
        }
        ++SugTD;
    }
    return nullptr;
}

// The hint must come from the same list as `first`. If nothing after it matches, the whole list is
// searched, which covers the hint itself and the files before it.
XFile* FindNodeByName(XFile* first, const wchar_t* name, XFile* hint)
{
    if (first == nullptr)
        return nullptr;
    if (hint != nullptr) {
        for (XFile* file = hint->next; file != nullptr; file = file->next) {
            if (NodeNameEquals(file->name, name)) {
                ++SugHit;
                return file;
            }
        }
    }
    for (XFile* file = first; file != nullptr; file = file->next) {
        if (XStringEquals(file->name, name))
            return file;
        ++SugTF;
    }
    return nullptr;
}

// Chain order decides, not the key: the first record equal to either text is returned, even if a
// later one equals `key`.
XDrive* FindNodeInChain(XDrive* first, const wchar_t* name, const wchar_t* key)
{
    for (XDrive* drive = first; drive != nullptr; drive = drive->next) {
        if (XStringEquals(drive->name, key) || XStringEquals(drive->name, name))
            return drive;
    }
    return nullptr;
}

XDrive* FindXDrive(XDrive* first, const wchar_t* name)
{
    for (XDrive* drive = first; drive != nullptr; drive = drive->next) {
        if (XStringEquals(drive->name, name))
            return drive;
    }
    return nullptr;
}

bool NodePath(const XDir* dir, std::wstring& out)
{
    return RootPath(dir, nullptr, out);
}

bool NodePath(const XFile* file, std::wstring& out)
{
    return RootPath(file->parent, file->name, out);
}

bool NodeChainPath(const XFile* file, std::wstring& out)
{
    return RootPath(file->parent, file->name, out);
}

// Leaves out the root's name and ends each component with a backslash: "a\b\". The root itself
// gives true with an empty `out`, so only the result tells it from a failure.
bool DirNodePath(const XDir* dir, std::wstring& out)
{
    std::vector<const XString*> names;
    const XDir* top = nullptr;
    if (!Components(dir, nullptr, nullptr, names, top))
        return Fail(out);
    out.clear();
    for (const XString* name : names)
        out += XWString(name) + L"\\";
    return Bounded(out);
}

bool NodeFullPath(const XDir* dir, std::wstring& out)
{
    return PathFromVolume(dir, nullptr, &XDrive::shadowPath, out);
}

bool NodeFullPath(const XFile* file, std::wstring& out)
{
    return PathFromVolume(file->parent, file->name, &XDrive::shadowPath, out);
}

bool NodeSourcePath(const XFile* file, std::wstring& out)
{
    return PathFromVolume(file->parent, file->name, &XDrive::restoreScanPath, out);
}

bool NodePathWithRoot(const XFile* file, std::wstring& out)
{
    return PathFromVolume(file->parent, file->name, &XDrive::restoreName, out);
}

bool NodePathAfterPrefix(const XFile* file, const XDir* stop, const std::wstring& prefix, std::wstring& out)
{
    std::vector<const XString*> names;
    const XDir* top = nullptr;
    if (!Components(file->parent, file->name, stop, names, top))
        return Fail(out);
    out = prefix;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? L"" : L"\\") + XWString(names[i]);
    return Bounded(out);
}

bool NodePathBelow(const XFile* file, const XDir* stop, const std::wstring& suffix, std::wstring& out)
{
    return PathBelow(file->parent, file->name, stop, suffix, out);
}

bool NodePathBelow(const XDir* dir, const XDir* stop, const std::wstring& suffix, std::wstring& out)
{
    return PathBelow(dir, nullptr, stop, suffix, out);
}

std::wstring HashToHex(const uint8_t* digest)
{
    const std::string text = Md5ToHex(digest);
    return std::wstring(text.begin(), text.end());
}

void PrintHashes(const XFile* file)
{
    g_Log.Write(LogLevelError, L"Class\\XFile.h", __LINE__, L"PrintHashes", L"Hashes:\n");
    for (XLink* link = file->chunks.first; link != nullptr; link = link->next) {
        const auto* hash = static_cast<const XHash*>(link->item);
        // Links without an item are passed over. The temporary hex string lives until Write
        // returns, so its pointer holds for the call.
        if (hash != nullptr)
            g_Log.Write(LogLevelError, L"Class\\XFile.h", __LINE__, L"PrintHashes", L"%s-%i\n",
                        HashToHex(hash->digest).c_str(), static_cast<int>(hash->value));
    }
}
