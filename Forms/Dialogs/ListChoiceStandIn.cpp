// Stand-ins for the choose dialog's list kinds until the list control lands: without a list to
// choose from nothing is chosen (CANCEL), so nothing is downloaded or restored behind the user's
// back; the question is logged.
#include "Class/XLog.h"
#include "Forms/Dialogs/DialogPortDouble.h"

int ChooseMissingBackups(std::vector<std::wstring>& names)
{
    if (DialogPortDouble* stand = InstalledDialogPortDouble())
        return stand->ChooseMissingBackups(names);
    XLOG(LogLevelError, L"OrvelChooseDLG::ChooseMissingBackups", L"No list to choose from yet; nothing chosen.\n");
    return 0;
}

int ChooseFromList(const std::wstring& title, const std::wstring& text, const std::wstring& header,
                   std::vector<std::wstring>& rows)
{
    if (DialogPortDouble* stand = InstalledDialogPortDouble())
        return stand->ChooseFromList(title, text, header, rows);
    XLOG(LogLevelError, L"OrvelChooseDLG::ChooseFromList", L"No list to choose from yet; nothing chosen.\n");
    return 0;
}
