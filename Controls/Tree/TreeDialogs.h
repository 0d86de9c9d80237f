#pragma once
#include <string>

class XInventory;
struct XDir;
struct OrvelTreeState;

// What a tree's clicks open above the controls: the volume-mapping chooser behind a restore view's
// header button, and the drive tools of a drive's row. Declared here for the tree and defined by
// the floating windows (Forms/Dialogs/TreeDialogs.cpp), so that the controls include nothing of
// theirs, as the engine reaches the dialogs through Base/DialogPort.h.
void ChooseTreeVolumeMapping(OrvelTreeState& tree);
void OpenTreeDriveTools(const std::wstring& path, XInventory* inventory, XDir* node);
