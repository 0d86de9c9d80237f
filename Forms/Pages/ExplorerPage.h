#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "Controls/GdiPlus.h"
#include "Forms/Pages/BackupList.h"
#include "Forms/Pages/OrvelPanel.h"

class XInventory;

// The Restore Explorer page: the backups of every destination's history folder as a stack of
// cards, one of them loaded into the process's inventory and shown in the restore view's tree and
// the file list, and the restore its Restore button names. User-interface thread only.

// The page's state. The loaded backup is also the process's job state while no job replaces it;
// the tree and the list hold it too.
struct ExplorerState {
    OrvelPanel panel;
    // Entries of g_BackupList at the last build, and the shown one (1-based; 0 with no backups).
    int count = 0;
    int current = 0;
    std::shared_ptr<XInventory> inventory;
};
ExplorerState& Explorer();

INT_PTR CALLBACK BackupExplorerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Moves one child after a size change (an EnumChildWindows callback; returns TRUE).
BOOL CALLBACK LayoutExplorerChild(HWND child, LPARAM value);

// Loads the backup at `position` (1-based) of g_BackupList and shows it, as Back, Forward and the
// cards do. False, with nothing changed, while a job is launched or runs.
bool ShowExplorerBackup(int position);

// Whether the loaded backup may be restored with the secret phrase now set.
bool CheckPrivateKeyMatch();
// The Restore and Change... buttons' actions.
void RestoreFromExplorer(HWND page);
void ChangeExplorerDestination(HWND page);

// One card of the stack: its frame, its caption (none at depth 7) and, for a backup, an orb per
// destination that holds it.
void DrawBackupCard(Gdiplus::Graphics& graphics, const RECT& area, int depth, int size, const std::wstring& caption,
                    const BackupListEntry* entry);
// The page's picture: the destination's caption and the stack of cards.
void PaintExplorer(HWND page);

// At exit: the page's memory of its children's places goes.
void ForgetExplorerPlaces();
