#pragma once
#include <string>
#include <vector>

#include "Class/XInventory.h"

// Where the finishing steps of a folder, drive or computer restore find a node on the
// destination. A folder restore maps its restore root to the restore destination and every node
// below it to the names below the root; a drive or computer restore maps a node below its volume's
// destination root. Nodes whose names can't make a path get none (false, logged by the checks), nor
// do nodes whose name, or a directory's name above them, folds to an earlier one's in its folder
// (FoldedNameConflicts): they would land on another node's file.
// A junction directory's path keeps its reparse text (from its first ":?") for the link step.
// They read the tree; any thread (the download threads call them at once).

// Whether the current restore is a folder restore (neither the computer nor the drive flag set).
bool IsFolderRestore(const XInventory& job);

bool RestoreTargetPath(const XInventory& job, const XDir* dir, std::wstring& path);
bool RestoreTargetPath(const XInventory& job, const XFile* file, std::wstring& path);

// Why a node got no target path, for the list of items not restored.
constexpr const wchar_t* kFoldedNameReason = L"another name in its folder differs from it only in case";
std::wstring NoTargetPathReason(const XInventory& job, const XFile* file);
std::wstring NoTargetPathReason(const XInventory& job, const XDir* dir);

// `path` up to its first ":?" (a junction's reparse text cut off); `path` itself without one.
std::wstring WithoutJunctionText(const std::wstring& path);

// The folders the restore may change: the restore destination in a folder restore, the
// destination roots otherwise.
std::vector<std::wstring> RestoredTreeRoots(const XInventory& job);
