#pragma once
#include <string>

// The Repository button of the Login page and of the Change Login panel: the user chooses the
// destinations in the choose dialog; a changed choice is logged in to at once, one destination
// after the other, on the calling (user-interface) thread, each login ending within the client's
// own retries. All authorised (and at least one chosen): the user is logged in and the record
// saved with the credentials only while automatic login is on; otherwise the Login page is shown.
// Where the user goes after a login is the caller's: the Login page goes Home, Change Login stays.
// The current destination is the first again on every way out.
enum class RepositoryChoice {
    Unchanged,  // the choice was left as it was: no login
    LoggedIn,   // every chosen destination authorised the user
    Refused,    // a login was refused (the Login page is shown)
};
RepositoryChoice ChooseRepositoryAndLogIn();

// The logins after a changed choice, with what they lead to: the user logged in and the record
// saved (true), or the Login page.
bool LogInToChosenDestinations();

// The logins to every chosen destination in turn, on the calling thread, each listing that
// destination's backups; the current destination is the first again afterwards.
struct DestinationLogins {
    // Every destination accepted the user (an empty list accepts nobody).
    bool all = false;
    // Why the others did not, a line each: "<destination>: <reason>".
    std::wstring refusals;
};
DestinationLogins LogInToEachDestination();
