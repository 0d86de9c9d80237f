#include "Forms/Dialogs/OrvelChooseDLG.h"

#include "Class/XLog.h"
#include "Controls/Tree/OrvelTree.h"

// Stand-in until the choose dialog lands: no dialog opens; the call is written to the
// application log and answered as cancelled.
int OrvelChooseDLG::ChooseVolumeMapping(OrvelTreeState& tree)
{
    XLOG(LogLevelConfig, L"OrvelChooseDLG::ChooseVolumeMapping", L"Volume mapping asked for tree %d\n",
         static_cast<int>(tree.controlId));
    return 0;
}
