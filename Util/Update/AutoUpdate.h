#pragma once
#include <cstdint>

// Updates the program from the service's update host: logs in with the update account, picks a
// newer version of this build from the list, downloads its package into the temporary folder,
// unpacks it into "Update" there and installs it into the executable's folder, all or nothing.
// `askedByUser` (the user's "Update Now") skips the automatic-updates setting. With `checkOnly`
// it stops once a suitable newer version is known. True when checking found one, or when
// installing, once all of it is in place; false in every other case. Blocks the calling thread
// for the whole download and installation; one caller at a time.
bool AutoUpdate(bool checkOnly, bool askedByUser);

// How long the update waits for each reply of the host (tests shorten it; 0: the client's own).
void SetUpdateReplyTimeout(uint32_t milliseconds);
