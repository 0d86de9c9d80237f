/*
 * Links the volumes of a backup to the drives of this computer, working from the two mapping lists
 * and the tree of the restore view. A click on a volume refills the drives list and preselects the
 * root the tree now shows for it. A click on a drive moves the volume's node to the tree row of
 * that root. The tree rows' nodes hold the mapping, so both directions read it there.
 */
#include "Controls/List/ListMouse.h"

#include "Class/XCache.h"
#include "Class/XInventory.h"
#include "Controls/OwnerControls.h"
#include "Controls/Tree/OrvelTree.h"

#include <algorithm>

namespace {

// Volume number `k` of the backup (the last one when the backup has fewer).
XDrive* BackupVolume(const OrvelTreeState& tree, int k)
{
    if (tree.inventory == nullptr)
        return nullptr;
    XDrive* volume = tree.inventory->firstVolume;
    // Stops at the last volume: with three volumes, k = 5 gives the third and k = 0 the first.
    for (int i = 0; volume != nullptr && volume->next != nullptr && i < k; ++i)
        volume = volume->next;
    return volume;
}

// A row's text without its bracketed label and the character before it.
std::wstring RootOfText(const std::wstring& text)
{
    const size_t bracket = text.find(L'[');
    if (bracket == std::wstring::npos)
        return text;
    return text.substr(0, bracket == 0 ? 0 : bracket - 1);
}

OrvelTreeState* RestoreViewOf(const OrvelListState& list)
{
    return TreeRecord(FindRestoreViewTree(list.window));
}

} // namespace

void MapBackupVolume(OrvelListState& list, int row)
{
    OrvelTreeState* tree = RestoreViewOf(list);
    if (tree == nullptr)
        return;
    XDrive* volume = BackupVolume(*tree, row);
    if (volume == nullptr)
        return;
    std::wstring mapped;
    for (const TreeRow& each : tree->rows) {
        if (each.node != nullptr && each.node == volume->root)
            mapped = RootOfText(each.text);
    }
    const std::vector<std::wstring> roots = g_Cache.RebuildVolumeRoots();
    const auto found = std::find(roots.begin(), roots.end(), mapped);
    // A volume with no mapped row, or whose root is not among the current ones, preselects the
    // first drive.
    const int select = found != roots.end() ? static_cast<int>(found - roots.begin()) : 0;
    SetListRows(OwnerControl(list.window, OwnerId::kMappingDrives), roots, select);
}

void MapToRoot(OrvelListState& list, int row)
{
    const OrvelListState* volumes = ListRecord(OwnerControl(list.window, OwnerId::kMappingVolumes));
    OrvelTreeState* tree = RestoreViewOf(list);
    // A drive click means nothing until a row in the volumes list is selected.
    if (volumes == nullptr || tree == nullptr || volumes->selectedRow < 0)
        return;
    XDrive* volume = BackupVolume(*tree, volumes->selectedRow);
    // A null root would equal the node of every unmapped row in the loop below.
    if (volume == nullptr || volume->root == nullptr)
        return;
    const std::wstring root = list.rows[static_cast<size_t>(row)].text;
    // The old mapping is cleared before the new one is set. In the other order, this loop would
    // wipe the new row too, since it holds the same node.
    for (TreeRow& each : tree->rows) {
        if (each.node == volume->root) {
            each.node = nullptr;
            each.flags &= ~(ROW_IN_BACKUP | ROW_CHANGED);
        }
    }
    for (TreeRow& each : tree->rows) {
        // The root may appear as the row's text, with or without a label, or as its path; only the
        // first such row is mapped.
        if (RootOfText(each.text) == root || each.path == root) {
            each.node = volume->root;
            each.flags |= ROW_TOOLS | ROW_CHANGED | ROW_IN_BACKUP;
            break;
        }
    }
    InvalidateRect(tree->window, nullptr, TRUE);
}
