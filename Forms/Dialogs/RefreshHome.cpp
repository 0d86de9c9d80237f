#include "Forms/Dialogs/RefreshHome.h"

#include "Class/XUser.h"
#include "Forms/Shell/ShellStandIns.h"

void RefreshHomeIfAllowed()
{
    if (g_User.choosingDestinations != 0)
        return;
    UpdateHomeFancy();
}
