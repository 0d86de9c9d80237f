#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Controls/RowView.h"

class XInventory;
class XExclusion;
struct XDir;

// The owner-drawn tree: a header and rows indented 20 pixels per level, in six kinds. It sends its
// parent no notifications: it acts on its owners' controls (found by id under its parent), the
// exclusion table, the options' drive list and the user's repository list, and posts status texts.

constexpr wchar_t kOrvelTreeClass[] = L"OrvelTree";

enum TreeKind : int32_t {
    TREE_RESTORE_VIEW = 0,
    TREE_BACKUP_DRIVES = 1,
    TREE_RESTORE_TARGET = 2,
    TREE_DESTINATIONS = 3,
    TREE_CUSTOM_EXCLUSION = 4,
    TREE_SESSION_LOGS = 5,
};

// The level of a row, in bits 16 to 23 of its flag word.
inline int RowLevel(uint32_t flags)
{
    return static_cast<int>((flags >> 16) & 0xFF);
}
inline uint32_t LevelBits(int level)
{
    return (static_cast<uint32_t>(level) & 0xFF) << 16;
}

// One row. The node is a directory of the tree's inventory, which the record holds alive.
struct TreeRow {
    std::wstring text;
    std::wstring path;
    XDir* node = nullptr;
    uint32_t flags = 0;
    int32_t logIndex = -1;
    int32_t entryIndex = -1;
};

// The shell's icons of the volume and drive rows, asked for once per build: the shell answers
// slowly for a path. Destroyed with the cache.
class VolumeIcons {
public:
    VolumeIcons() = default;
    ~VolumeIcons() { Clear(); }
    VolumeIcons(const VolumeIcons&) = delete;
    VolumeIcons& operator=(const VolumeIcons&) = delete;
    // The icon of `path`, asked for on first use; null when the shell has none.
    HICON For(const std::wstring& path);
    void Clear();

private:
    std::map<std::wstring, HICON> icons_;
};

// One per tree window, made at WM_NCCREATE and freed at WM_NCDESTROY with everything it holds.
// Used on the window's thread only; owners set the kind, the inventory and the drives view and
// read the selection directly.
struct OrvelTreeState final : RowViewState {
    uint32_t colour = 0;
    uint32_t secondColour = 0;
    // The backup the rows are compared with; held so that the rows' nodes outlive a replacement
    // of the process's inventory.
    std::shared_ptr<XInventory> inventory;
    int32_t kind = TREE_RESTORE_VIEW;
    int32_t hotRow = -1;
    int32_t selectedRow = -1;
    int32_t hotExpanderRow = -1;
    int32_t hotToolsRow = -1;
    int32_t headerHot = 0;
    int32_t headerSelected = 0;
    int32_t headerButtonHot = 0;
    // The exclusion rule the custom-exclusion dialog edits (-1: none).
    int32_t ruleIndex = -1;
    uint8_t drivesView = 0;
    HWND parent = nullptr;
    std::vector<TreeRow> rows;
    // The volume roots the last build used (a copy: a rescan replaces the cache's lists).
    std::vector<std::wstring> roots;
    VolumeIcons volumeIcons;

    int RowCount() const override { return static_cast<int>(rows.size()); }
    void PaintRowSlot(int row, int slot) override;
    int LowestSlot() const override { return visibleRows + 1; }
};

void RegisterOrvelTree();
// Creates a tree of `kind` at `place` (x, y, width, height); builds its rows (with a rescan)
// except for the session logs. Null when no window could be made.
HWND CreateOrvelTree(HWND parent, int id, const RECT& place, uint32_t colour, uint32_t secondColour, int kind,
                     HDC drawingContext);
// The tree's record on the calling thread; null for anything else.
OrvelTreeState* TreeRecord(HWND tree);

// Discards every row and builds the top rows of the tree's kind; `refresh` rescans the volumes
// first. Returns true.
bool BuildTreeRows(HWND tree, bool refresh);
void BuildTreeRows(OrvelTreeState& tree, bool refresh);
// Re-marks every row's exclusion and repaints.
void RefreshTreeExclusions(HWND tree);

// Expansion of a collapsed row (kinds 0, 2 and 4; the session logs).
void ExpandTree(OrvelTreeState& tree, int row, int level);
void ExpandTreeLog(OrvelTreeState& tree, int row, int level);
// Collapse of an expanded row: its descendants go, the indices that pointed past them follow.
void CollapseTreeRow(OrvelTreeState& tree, int row);

// Painting.
void PaintTree(OrvelTreeState& tree);
void PaintTreeRow(OrvelTreeState& tree, int row, int slot);
// The header band drawn and copied to the window.
void PaintTreeHeader(OrvelTreeState& tree);

// The exclusion table the tree marks and edits: its inventory's, else the process's current one.
XExclusion* TreeExclusions(OrvelTreeState& tree);

LRESULT CALLBACK OrvelTreeWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
