#include "Forms/Dialogs/RefreshHome.h"

#include "Class/XUser.h"
#include "Forms/Pages/HomePage.h"

void RefreshHomeIfAllowed()
{
    // The simple view keeps what it shows until the user flips back; the destinations' chooser
    // refreshes once it is done.
    if (!HomeShowsDetail() || g_User.choosingDestinations != 0)
        return;
    UpdateHomeFancy();
}
