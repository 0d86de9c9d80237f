#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Class/XInventory.h"

// Scan states of inventory nodes.
constexpr uint8_t NodeSame = 0;
constexpr uint8_t NodeNew = 1;
constexpr uint8_t NodeChanged = 2;
constexpr uint8_t NodeUnseen = 255;

// Files queued for the analyzer in this process (reset by the job at the start of a run).
extern std::atomic<int32_t> g_FilesToAnalyze;

// The comparison rules of one scan record against the inventory tree. In a backup
// (inventory.backupRunning) they reshape the tree into the new inventory; in a restore they leave
// the tree's shape alone and only fill the inventory's lists.

XDir* FindChildDir(XDir* firstChild, const wchar_t* name, XDir* suggested);
// The node for a directory record, found or new.
XDir* CompareDir(XInventory& inventory, XDir* current, const WIN32_FIND_DATAW& record, XDir* suggested);
// A reparse-point directory. `reparseKnown` false: its reparse data could not be read, so a node
// found is kept as it is and a new one gets an empty reparse text.
void CompareJunction(XInventory& inventory, XDir* current, const WIN32_FIND_DATAW& record,
                     const std::wstring& reparseText, bool reparseKnown = true);
// The file node found for a record, or null when the file is excluded or new.
XFile* CompareFile(XInventory& inventory, XDir* current, const WIN32_FIND_DATAW& record, XFile* suggested);
// Restore: lists everything below a directory that the destination no longer has.
void ListDeletedSubtree(XInventory& inventory, XDir* directory);
void CollectSafeRestoreCopy(XInventory& inventory, const std::wstring& directory, const std::wstring& name);
XDrive* FindRestoreVolume(XDrive* first, const std::wstring& rootName);

// The reparse text of a junction from the data FSCTL_GET_REPARSE_POINT returned (`size` bytes):
// "?|", eight numeric fields each followed by "|", the substitute name, "|", the print name, "||".
// False when the data is too short to hold the fields; a name whose offset and length reach past
// `size` is left empty.
bool BuildReparseText(const uint8_t* data, size_t size, std::wstring& text);

// Marks a directory's child directories and files unseen before its entries are replayed.
void MarkChildrenUnseen(XDir* directory);
// Marks a whole subtree unchanged (a directory that could not be listed keeps what it had).
void MarkSubtreeSame(XDir* directory);
