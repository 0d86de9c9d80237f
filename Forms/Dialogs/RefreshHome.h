#pragma once

// Refreshes the Home page's detailed view after a dialog, the scheduler tick, the start-up or a
// login: only while the page shows that view and the user is not still choosing destinations (the
// caller of that dialog refreshes when it is done). User-interface thread only.
void RefreshHomeIfAllowed();
