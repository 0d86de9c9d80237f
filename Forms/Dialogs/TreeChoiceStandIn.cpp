// Stand-ins for the choose dialog's tree kinds until their dialogs land: nothing is chosen
// (CANCEL), so no setting changes behind the user's back; the question is logged.
#include "Class/XLog.h"
#include "Forms/Dialogs/OrvelChooseDLG.h"

void OrvelChooseDLG::ChooseBackupDrives()
{
    XLOG(LogLevelError, L"OrvelChooseDLG::ChooseBackupDrives", L"No tree to choose from yet; nothing chosen.\n");
}

std::wstring OrvelChooseDLG::ChooseRestoreDestination()
{
    XLOG(LogLevelError, L"OrvelChooseDLG::ChooseRestoreDestination", L"No tree to choose from yet; nothing chosen.\n");
    return std::wstring();
}
