#pragma once

// The Home page's destination line: the destinations dialog, then, when the destinations changed,
// a login to each of them (each lists its backups), and the Login page when any refused. Nothing of
// it runs while a job is launched or runs: the logins move the current destination under it.
// User-interface thread only.
void ChooseHomeDestinations();
