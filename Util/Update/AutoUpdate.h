#pragma once
#include <cstdint>
#include <string>

// What a look for a newer version found: one, none, or nothing could be known, and why.
struct UpdateCheck {
    enum class Outcome { Newer, None, CouldNotCheck };
    Outcome outcome = Outcome::CouldNotCheck;
    // For CouldNotCheck: the reason, as a person reads it.
    std::wstring reason;
};

// Updates the program from the service's update host: logs in with the update account, picks a
// newer version of this build from the list, downloads its package into the temporary folder,
// unpacks it into "Update" there and installs it into the executable's folder, all or nothing.
// `askedByUser` (the user's "Update Now") skips the automatic-updates setting. With `checkOnly`
// it stops once a suitable newer version is known. True when checking found one, or when
// installing, once all of it is in place; false in every other case. Blocks the calling thread
// for the whole download and installation. One look or installation at a time: a call made while
// another runs (from a message the window answered meanwhile) does nothing and is false. A Temp
// folder that can't be made the program's own now stops it before anything is asked of the host or
// downloaded, said in the log and on the status line.
bool AutoUpdate(bool checkOnly, bool askedByUser);

// The user's check: logs in to the update host and reads its list as AutoUpdate does, whatever
// the automatic-updates setting, and installs nothing. A failed name lookup, connection, login or
// list is CouldNotCheck with its reason, never None, as is a call made while another look or
// installation runs. Blocks as AutoUpdate does.
UpdateCheck LookForNewerVersion();

// How long the update waits for each reply of the host (tests shorten it; 0: the client's own).
void SetUpdateReplyTimeout(uint32_t milliseconds);
