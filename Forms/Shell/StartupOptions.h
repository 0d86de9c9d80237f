#pragma once

// Loads the options at start-up. The defaults are written over "Options.cfg" only when the file
// is missing or unreadable as options (corrupt); a file that exists but can't be opened (another
// program holds it, as at a start with Windows) is tried again for a few seconds and is never
// overwritten: the program then runs on the defaults in memory. `retryMs` bounds the retries.
void LoadStartupOptions(unsigned retryMs = 5000);
// False while the options in memory are defaults used in place of a file that could not be read:
// they must not be saved over it.
bool StartupOptionsSavable();
