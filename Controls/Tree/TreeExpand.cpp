#include "Controls/Tree/OrvelTree.h"

#include "Class/XCatalogue.h"
#include "Class/XExclusion.h"
#include "Controls/BackupCompare.h"
#include "Controls/ControlFailure.h"
#include "Controls/Tree/TreeIndices.h"
#include "Base/QuietErrors.h"
#include "Base/ScopedHandle.h"

#include <unordered_map>
#include <unordered_set>

namespace {

const FailureTexts kExpandTexts = {L" Error on OrvelTree Expand: %s \n", L"Error on OrvelTree Expand Exception %s\n",
                                   L"Error on OrvelTree Expand SE Exception \n"};

// The search pattern of a folder path: up to its last backslash, then "\*".
std::wstring ListingPattern(const std::wstring& path)
{
    const size_t slash = path.rfind(L'\\');
    return (slash == std::wstring::npos ? path : path.substr(0, slash)) + L"\\*";
}

// A folder shows excluded when a rule leaves out all of it; rules that only leave out some of its
// files ("*" with "*.tmp" matches every folder) don't mark it.
bool FolderExcluded(XExclusion* exclusions, const std::wstring& path)
{
    return exclusions != nullptr && exclusions->MatchDirectory(path) > 0 && exclusions->wholeDirectory != 0;
}

bool CustomRuleMatches(OrvelTreeState& tree, XExclusion* exclusions, const std::wstring& path)
{
    if (exclusions == nullptr || tree.ruleIndex < 0 || tree.ruleIndex > exclusions->count ||
        tree.ruleIndex >= XExclusion::kMaxRules)
        return false;
    return exclusions->MatchRule(path, tree.ruleIndex);
}

// What an expansion builds before it is put in place.
struct Expansion {
    std::vector<TreeRow> disk;
    std::unordered_set<std::wstring> listed;
    // Backup-only children with the place the backup's order gives them (k - 1 in the block).
    std::vector<std::pair<size_t, TreeRow>> backupOnly;
};

void ListFromDisk(OrvelTreeState& tree, const TreeRow& parent, uint32_t childFlags, Expansion& out)
{
    if (GetFileAttributesW(parent.path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    XExclusion* exclusions = TreeExclusions(tree);
    const bool compare = tree.kind == TREE_RESTORE_VIEW && parent.node != nullptr;
    const auto byName = compare ? ChildDirsByName(parent.node) : std::unordered_map<std::wstring, XDir*>();
    WIN32_FIND_DATAW found;
    ScopedFindHandle find(FindFirstFileW(ListingPattern(parent.path).c_str(), &found));
    if (!find.Valid())
        return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || IsDotEntry(found.cFileName))
            continue;
        TreeRow child;
        child.text = found.cFileName;
        child.path = parent.path + child.text + L"\\";
        child.flags = childFlags;
        if (tree.kind == TREE_RESTORE_VIEW && FolderExcluded(exclusions, child.path))
            child.flags |= ROW_EXCLUDED;
        if (tree.kind == TREE_CUSTOM_EXCLUSION && CustomRuleMatches(tree, exclusions, child.path))
            child.flags |= ROW_EXCLUDED;
        if (compare) {
            const auto backedUp = byName.find(child.text);
            if (backedUp != byName.end()) {
                child.node = backedUp->second;
                child.flags |= ROW_IN_BACKUP;
                if (DirChanged(backedUp->second, found))
                    child.flags |= ROW_CHANGED;
            }
        }
        out.listed.insert(child.text);
        out.disk.push_back(std::move(child));
    } while (FindNextFileW(find.Get(), &found));
}

void AddBackupOnly(OrvelTreeState& tree, const TreeRow& parent, uint32_t childFlags, Expansion& out)
{
    XExclusion* exclusions = TreeExclusions(tree);
    size_t k = 0;
    for (XDir* dir = parent.node->firstDir; dir != nullptr; dir = dir->next) {
        ++k; // every subfolder counts, added or not
        std::wstring name = ShownNodeName(dir->name);
        if (out.listed.count(name) != 0)
            continue;
        TreeRow child;
        child.path = parent.path + name + L"\\";
        child.text = std::move(name);
        child.flags = childFlags | ROW_BACKUP_ONLY | ROW_IN_BACKUP;
        if (FolderExcluded(exclusions, child.path))
            child.flags |= ROW_EXCLUDED;
        child.node = dir;
        out.listed.insert(child.text);
        out.backupOnly.emplace_back(k - 1, std::move(child));
    }
}

// The children in their final order: each backup-only folder at its place in the backup's order
// (never past the block), the listed ones in listing order around them.
std::vector<TreeRow> MergeChildren(Expansion& expansion)
{
    std::vector<TreeRow> children;
    children.reserve(expansion.disk.size() + expansion.backupOnly.size());
    size_t next = 0;
    for (auto& placed : expansion.backupOnly) {
        while (children.size() < placed.first && next < expansion.disk.size())
            children.push_back(std::move(expansion.disk[next++]));
        children.push_back(std::move(placed.second));
    }
    while (next < expansion.disk.size())
        children.push_back(std::move(expansion.disk[next++]));
    return children;
}

} // namespace

void ExpandTree(OrvelTreeState& tree, int row, int level)
{
    try {
        if (row < 0 || row >= tree.RowCount())
            return;
        tree.rows[static_cast<size_t>(row)].flags |= ROW_EXPANDED;
        const uint32_t childFlags = LevelBits(level + 1) | ROW_EXPANDABLE;
        QuietErrors quiet;
        const TreeRow parent = tree.rows[static_cast<size_t>(row)];
        Expansion expansion;
        ListFromDisk(tree, parent, childFlags, expansion);
        if (tree.kind == TREE_RESTORE_VIEW && parent.node != nullptr)
            AddBackupOnly(tree, parent, childFlags, expansion);
        InsertTreeRows(tree, row + 1, MergeChildren(expansion));
    } catch (...) {
        LogControlFailure(ORVEL_PROC_SITE(L"ExpandTree"), kExpandTexts);
    }
}
