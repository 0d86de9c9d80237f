/*
 * Rebuilds a tree's top rows from the session logs or from a snapshot of the volume cache,
 * depending on its kind. BuildTreeRows resets the view, settles which volume roots to show and
 * then appends rows in display order. Volumes are matched against the backup inventory, so a row
 * can carry the backup's node and flags. Settings held in g_Options and g_User decide which rows
 * start out checked. Folders and log entries are not added here, only the rows they can be
 * expanded from.
 */
#include "Controls/Tree/OrvelTree.h"

#include "Class/SessionLogs.h"
#include "Class/XCache.h"
#include "Class/XEnvironment.h"
#include "Class/XEvent.h"
#include "Class/XInventory.h"
#include "Class/XOptions.h"
#include "Class/XTreeLookup.h"
#include "Class/XUser.h"
#include "Controls/List/OrvelList.h"
#include "Controls/OwnerControls.h"
#include "Base/TextConvert.h"

#include <algorithm>
#include <set>

namespace {

// TreeTextClick.cpp strips this same text from the end of a row when it is unchecked, so the two
// copies must stay equal.
constexpr wchar_t kWillBeBackedUp[] = L" will be backed up";
constexpr wchar_t kRepositorySuffix[] = L"    (Orvel Repository)";

// Clears the positions together with the rows they refer to. The cached volume icons are destroyed
// too, so they are fetched again for the new rows.
void ResetView(OrvelTreeState& tree)
{
    tree.hotRow = tree.selectedRow = tree.hotExpanderRow = tree.hotToolsRow = -1;
    tree.headerHot = tree.headerSelected = tree.headerButtonHot = 0;
    tree.firstRow = 0;
    tree.dragOffset = 0.0f;
    tree.scrollBarShown = tree.dragging = tree.hoverUp = tree.hoverThumb = tree.hoverDown = 0;
    tree.rows.clear();
    tree.volumeIcons.Clear();
}

// Appends at the end, so callers must add a parent before its children. The level is part of the
// flags, and a null node means that no backup directory is attached.
void AddRow(OrvelTreeState& tree, std::wstring text, std::wstring path, uint32_t flags, XDir* node = nullptr)
{
    TreeRow row;
    row.text = std::move(text);
    row.path = std::move(path);
    row.flags = flags;
    row.node = node;
    tree.rows.push_back(std::move(row));
}

void BuildSessionLogs(OrvelTreeState& tree)
{
    ListSessionLogs(g_Event, g_Environment.appLogFolder);
    const std::vector<SessionLogEntry>& logs = g_Event.SessionLogs();
    for (size_t i = 0; i < logs.size(); ++i) {
        AddRow(tree, FormatSessionLogName(logs[i].name), logs[i].name, ROW_EXPANDABLE);
        // ExpandTreeLog uses logIndex to find the log in this same list, so the rows must keep the
        // order of the list.
        tree.rows.back().logIndex = static_cast<int32_t>(i);
        tree.rows.back().entryIndex = static_cast<int32_t>(i);
    }
}

std::set<std::string> UpperRepositories()
{
    std::set<std::string> upper;
    for (const std::string& repository : g_User.repositories)
        upper.insert(ToUpper(repository));
    return upper;
}

// Must run before other rows are added, because it selects row 0. A checked volume added later
// takes the selection over, while this row stays checked.
void AddOnlineRow(OrvelTreeState& tree, const std::set<std::string>& repositories)
{
    const std::wstring host = ToWide(kServiceHost);
    uint32_t flags = 0;
    if (repositories.count(ToUpper(std::string(kServiceHost))) != 0) {
        flags = ROW_CHECKED;
        tree.selectedRow = 0;
    }
    AddRow(tree, host + L" (Online)", host, flags);
}

// Passes both the mount path and the volume name to the lookup, as the backup may know a volume by
// either. Without an inventory nothing is found.
XDrive* FindBackupVolume(const OrvelTreeState& tree, const std::wstring& mountPath, const std::wstring& guidKey)
{
    if (tree.inventory == nullptr)
        return nullptr;
    return FindNodeInChain(tree.inventory->firstVolume, mountPath.c_str(), guidKey.c_str());
}

// Puts drives at level 0 and their volumes at level 1 right below them. Drive rows get no backup
// flags, so in the restore view a click on one shows it but does not select it.
void BuildDrivesView(OrvelTreeState& tree, const XCacheState& cache)
{
    const uint32_t backupFlags = tree.kind == TREE_RESTORE_VIEW ? (ROW_IN_BACKUP | ROW_CHANGED) : 0;
    for (const XCacheDriveRef& drive : cache.drives) {
        AddRow(tree, drive->path + L" [" + drive->model + L" - " + drive->serial + L"]", drive->path,
               ROW_EXPANDABLE | ROW_TOOLS);
        for (const XCacheVolume& volume : drive->volumes) {
            // The cache keeps volume names without the closing backslash, while the backup is
            // searched with it.
            const std::wstring guidKey = volume.name + L"\\";
            const std::wstring shown = volume.mountPath.empty() ? volume.name : volume.mountPath;
            XDrive* found = FindBackupVolume(tree, volume.mountPath, guidKey);
            uint32_t flags = ROW_EXPANDABLE | ROW_TOOLS | LevelBits(1);
            std::wstring path = volume.mountPath;
            if (found != nullptr) {
                flags |= backupFlags;
                // When the backup stored the volume under its name, the row takes that name as its
                // path; otherwise it keeps the mount path, even if another text is shown.
                if (XStringEquals(found->name, guidKey.c_str()))
                    path = guidKey;
            }
            AddRow(tree, shown + L" [" + volume.label + L"]", path, flags, found != nullptr ? found->root : nullptr);
        }
    }
}

// The backup drives and destinations fall to the default: their volumes are flat choices that
// can't be expanded.
uint32_t VolumeRowFlags(int kind)
{
    switch (kind) {
    case TREE_RESTORE_VIEW:
        return ROW_EXPANDABLE | ROW_TOOLS;
    case TREE_RESTORE_TARGET:
    case TREE_CUSTOM_EXCLUSION:
        return ROW_EXPANDABLE;
    default:
        return 0;
    }
}

// The first two cases add their row and return, as they need no inventory. The other kinds go on
// to look the volume up in the backup.
void AddVolumeRow(OrvelTreeState& tree, const std::wstring& root, const XCacheState& cache,
                  const std::set<std::string>& repositories)
{
    uint32_t flags = VolumeRowFlags(tree.kind);
    switch (tree.kind) {
    case TREE_BACKUP_DRIVES: {
        const auto& drives = g_Options.backupDrives;
        // The whole root is compared, case included, with entries that ClickBackupDrive cuts to
        // three characters, such as C:\.
        if (std::find(drives.begin(), drives.end(), root) != drives.end()) {
            AddRow(tree, root + kWillBeBackedUp, root, flags | ROW_CHECKED);
            // Several drives can be checked, but selectedRow holds one position, so the last
            // checked row wins.
            tree.selectedRow = static_cast<int32_t>(tree.rows.size()) - 1;
        } else {
            AddRow(tree, root, root, flags);
        }
        return;
    }
    case TREE_DESTINATIONS: {
        // The marker file affects the shown text alone. The path stays the bare root, which is
        // what ClickDestination collects.
        const bool repository = GetFileAttributesW((root + L"VUVOZAVI\\RepKey.cfg").c_str()) != INVALID_FILE_ATTRIBUTES;
        const bool chosen = repositories.count(ToUpper(ToNarrow(root))) != 0;
        AddRow(tree, repository ? root + kRepositorySuffix : root, root, chosen ? ROW_CHECKED : 0);
        if (chosen)
            tree.selectedRow = static_cast<int32_t>(tree.rows.size()) - 1;
        return;
    }
    default:
        break;
    }
    std::wstring guidKey;
    const auto name = cache.volumeNameByMountPath.find(root);
    if (name != cache.volumeNameByMountPath.end())
        guidKey = name->second + L"\\";
    // A root without a known volume name is searched by the root in both places.
    XDrive* found = FindBackupVolume(tree, root, guidKey.empty() ? root : guidKey);
    // The backup flags are for the restore view, but the node below is attached for the other
    // kinds that get here too.
    if (found != nullptr && tree.kind == TREE_RESTORE_VIEW)
        flags |= ROW_IN_BACKUP | ROW_CHANGED;
    AddRow(tree, root, root, flags, found != nullptr ? found->root : nullptr);
}

// Volumes of the backup that this computer does not have, at the end.
void AddBackupOnlyVolumes(OrvelTreeState& tree, const XCacheState& cache)
{
    if (tree.inventory == nullptr)
        return;
    for (XDrive* volume = tree.inventory->firstVolume; volume != nullptr; volume = volume->next) {
        if (volume->name == nullptr)
            continue;
        const std::wstring name = XWString(volume->name);
        // An empty name has to be skipped before the last character is cut off below, where size()
        // - 1 would wrap around.
        if (name.empty())
            continue;
        // A volume counts as present if its name is a mount path, a volume name once its last
        // character is removed, or a root already listed. One match is enough to leave it out,
        // which prevents a second row for the same volume.
        const bool mounted = cache.driveByMountPath.count(name) != 0 ||
                             std::find(cache.mountPaths.begin(), cache.mountPaths.end(), name) !=
                                 cache.mountPaths.end();
        const bool named = cache.volumeByName.count(name.substr(0, name.size() - 1)) != 0;
        const bool listed = std::find(tree.roots.begin(), tree.roots.end(), name) != tree.roots.end();
        if (mounted || named || listed)
            continue;
        // ROW_BACKUP_ONLY also tells the painting code not to ask the shell for an icon, since the
        // path doesn't exist here.
        AddRow(tree, name, name, ROW_EXPANDABLE | ROW_BACKUP_ONLY | ROW_IN_BACKUP, volume->root);
    }
}

void ResetRestoreButtons(OrvelTreeState& tree)
{
    SetRestoreChoice(tree.window, RestoreChoice::None);
    SetDestinationText(tree.window, L"");
}

} // namespace

// The reset comes first because the row builders only append. Without refresh the roots of the
// previous build are used again, except for the destinations, which take theirs from the cache.
void BuildTreeRows(OrvelTreeState& tree, bool refresh)
{
    ResetView(tree);
    if (tree.kind == TREE_RESTORE_VIEW)
        ResetRestoreButtons(tree);
    if (refresh) {
        std::vector<std::wstring> roots;
        g_Cache.ScanVolumes(roots);
        tree.roots = std::move(roots);
    }
    // Taken after the scan. The shared pointer keeps this one state alive and unchanged for the
    // whole build, and if there is none, only session logs get rows.
    const std::shared_ptr<const XCacheState> cache = g_Cache.Snapshot();
    if (tree.kind == TREE_DESTINATIONS && cache != nullptr)
        tree.roots = cache->volumeRoots;
    if (tree.kind == TREE_SESSION_LOGS) {
        BuildSessionLogs(tree);
    } else if (cache != nullptr) {
        const std::set<std::string> repositories = UpperRepositories();
        if (tree.kind == TREE_DESTINATIONS)
            AddOnlineRow(tree, repositories);
        // Destinations are listed by volume even when the drives view is on.
        if (tree.drivesView && tree.kind != TREE_DESTINATIONS && tree.kind != TREE_SESSION_LOGS) {
            BuildDrivesView(tree, *cache);
        } else {
            for (const std::wstring& root : tree.roots)
                AddVolumeRow(tree, root, *cache, repositories);
            if (tree.kind != TREE_BACKUP_DRIVES && tree.kind != TREE_DESTINATIONS)
                AddBackupOnlyVolumes(tree, *cache);
        }
    }
    if (tree.kind == TREE_RESTORE_VIEW)
        SetListFolder(OwnerControl(tree.window, OwnerId::kExplorerList), L"", nullptr);
    InvalidateRect(tree.window, nullptr, FALSE);
}

// Does nothing for a window without a tree record, and returns true in that case as well.
bool BuildTreeRows(HWND window, bool refresh)
{
    if (OrvelTreeState* tree = TreeRecord(window))
        BuildTreeRows(*tree, refresh);
    return true;
}
