/*
 * Hands the tree's requests for volume mapping and drive tools on to the dialogs that handle them.
 */
#include "Controls/Tree/TreeDialogs.h"

#include "Forms/Dialogs/DriveTools/OrvelDriveTools.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"

void ChooseTreeVolumeMapping(OrvelTreeState& tree)
{
    g_ChooseDlg.ChooseVolumeMapping(tree);
}

void OpenTreeDriveTools(const std::wstring& path, XInventory* inventory, XDir* node)
{
    OpenDriveTools(path, inventory, node);
}
