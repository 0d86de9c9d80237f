#include "Controls/Tree/OrvelTree.h"

#include "Controls/ControlWindow.h"
#include "Controls/GdiScope.h"
#include "Controls/ControlHost.h"
#include "Base/QuietErrors.h"

#include <shellapi.h>

#include <algorithm>

namespace {

const wchar_t* HeaderText(const OrvelTreeState& tree)
{
    switch (tree.kind) {
    case TREE_RESTORE_VIEW:
        return tree.drivesView ? L"My Computer     (Drives)" : L"My Computer     (Volumes)";
    case TREE_BACKUP_DRIVES:
        return L" Select Drives to Backup";
    case TREE_DESTINATIONS:
        return L" Select Backup Destination(s)";
    case TREE_SESSION_LOGS:
        return L" Orvel Session Logs";
    default:
        return L"My Computer";
    }
}

HICON HeaderIcon(const OrvelTreeState& tree)
{
    if (tree.kind == TREE_DESTINATIONS || tree.kind == TREE_SESSION_LOGS)
        return g_SharedIcons.treeRow;
    return g_SharedIcons.shell15Small;
}

uint32_t HeaderFlags(const OrvelTreeState& tree)
{
    if (tree.kind != TREE_RESTORE_VIEW)
        return 0;
    uint32_t flags = ROW_HEADER;
    if (tree.headerSelected)
        flags |= ROW_CHECKED;
    if (tree.headerButtonHot)
        flags |= ROW_HOT_HEADER;
    else if (tree.headerHot)
        flags |= ROW_HOT;
    return flags;
}

// Rows that stand for a volume or a drive: their icon tells the kind of drive, so the shell looks
// at the path itself. Folders below them all take the folder icon, which the shell gives from the
// attribute alone: asking it about each folder's path costs tens of milliseconds a row under Wine,
// and a scroll would stall on it.
bool IconFromPath(const OrvelTreeState& tree, const TreeRow& row)
{
    return RowLevel(row.flags) <= (tree.drivesView ? 1 : 0);
}

// The shell's icon of a row, destroyed after drawing; or one of the start-up icons, kept.
class RowIcon {
public:
    RowIcon(OrvelTreeState& tree, const TreeRow& row)
    {
        if (tree.kind == TREE_SESSION_LOGS) {
            icon_ = g_SharedIcons.treeRow;
            return;
        }
        // A row only in the backup has no path the shell could show.
        if ((row.flags & ROW_BACKUP_ONLY) == 0) {
            if (IconFromPath(tree, row)) {
                icon_ = tree.volumeIcons.For(row.path);
                if (icon_ != nullptr)
                    return;
            } else {
                SHFILEINFOW info = {};
                if (SHGetFileInfoW(row.path.c_str(), FILE_ATTRIBUTE_DIRECTORY, &info, sizeof(info),
                                   SHGFI_ICON | SHGFI_OPENICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES) != 0 &&
                    info.hIcon != nullptr) {
                    icon_ = owned_ = info.hIcon;
                    return;
                }
            }
        }
        if (tree.kind == TREE_DESTINATIONS)
            icon_ = g_SharedIcons.treeRow;
        else if (RowLevel(row.flags) == 0 && (row.flags & ROW_BACKUP_ONLY) != 0)
            icon_ = g_SharedIcons.driveSmall;
        else
            icon_ = g_SharedIcons.shell4Small;
    }
    ~RowIcon()
    {
        if (owned_ != nullptr)
            DestroyIcon(owned_);
    }
    RowIcon(const RowIcon&) = delete;
    RowIcon& operator=(const RowIcon&) = delete;
    HICON Get() const { return icon_; }

private:
    HICON icon_ = nullptr;
    HICON owned_ = nullptr;
};

void DrawTreeRowAt(OrvelTreeState& tree, HDC picture, int row, int y, int width)
{
    const TreeRow& shown = tree.rows[static_cast<size_t>(row)];
    const int indent = 20 * RowLevel(shown.flags);
    RowIcon icon(tree, shown);
    DrawRow(picture, icon.Get(), indent, y, width - indent, 22, 0xFF282828, RowTextStyle(tree, shown.text.c_str()),
            shown.flags, tree.scrollBarShown != 0);
}

void DrawHeader(OrvelTreeState& tree, HDC picture, int width)
{
    DrawRow(picture, HeaderIcon(tree), 0, 0, width, 22, 0xFF000000, RowTextStyle(tree, HeaderText(tree)),
            HeaderFlags(tree), false);
}

} // namespace

HICON VolumeIcons::For(const std::wstring& path)
{
    const auto known = icons_.find(path);
    if (known != icons_.end())
        return known->second;
    SHFILEINFOW info = {};
    {
        QuietErrors quiet;
        if (SHGetFileInfoW(path.c_str(), 0, &info, sizeof(info), SHGFI_ICON | SHGFI_OPENICON | SHGFI_SMALLICON) == 0)
            info.hIcon = nullptr;
    }
    icons_.emplace(path, info.hIcon);
    return info.hIcon;
}

void VolumeIcons::Clear()
{
    for (auto& entry : icons_) {
        if (entry.second != nullptr)
            DestroyIcon(entry.second);
    }
    icons_.clear();
}

void PaintTree(OrvelTreeState& tree)
{
    // The partly shown row under the last whole one is drawn too.
    PaintWholeRowView(tree, [&tree](HDC picture, const RECT& client) {
        DrawHeader(tree, picture, client.right);
        for (int i = 0; i <= tree.visibleRows; ++i) {
            const int row = tree.firstRow + i;
            if (row >= tree.RowCount())
                break;
            DrawTreeRowAt(tree, picture, row, kRowHeight + kRowHeight * i, client.right);
        }
    });
}

void PaintTreeRow(OrvelTreeState& tree, int row, int slot)
{
    PaintRowBand(tree, row, slot, [&tree](HDC picture, int shown, int top, int width) {
        DrawTreeRowAt(tree, picture, shown, top, width);
    });
}

void OrvelTreeState::PaintRowSlot(int row, int slot)
{
    PaintTreeRow(*this, row, slot);
}

void PaintTreeHeader(OrvelTreeState& tree)
{
    const RECT client = ClientRectOf(tree.window);
    PictureContext picture(tree);
    const RECT band{0, 0, client.right, kHeaderHeight};
    DrawFormBackground(picture.Get(), band);
    DrawHeader(tree, picture.Get(), client.right);
    WindowContext own(tree.window);
    BitBlt(own.Get(), 0, 0, client.right, kHeaderHeight, picture.Get(), 0, 0, SRCCOPY);
}
