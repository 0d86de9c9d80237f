#pragma once
#include <windows.h>

#include <string>

// The Repository button of the Login page and of the Change Login panel: the user chooses the
// destinations in the choose dialog; a changed choice is logged in to at once with the name and
// password typed beside the button (as the Login button sends them), one destination after the
// other, on the calling (user-interface) thread, each login ending within the client's own
// retries, with the questions a login asks (a repository or user to create). What was typed becomes
// the user's name (upper-cased) and password only then: a choice left as it was (or cancelled)
// changes nothing. With nothing usable typed the chosen destinations are kept and the Login page
// asks for the name and password; no login is tried. All authorised (and at least one chosen): the
// user is logged in and the record saved with the credentials only while automatic login is on;
// otherwise the Login page is shown with the refusals. Where the user goes after a login is the
// caller's: the Login page goes Home, Change Login stays. The current destination is the first
// again on every way out. `repositoryButton`, the button that names the destinations, names the new
// choice as soon as the dialog is answered, and the page is on the screen again before any login
// runs (a login of seconds kept the answered dialog's picture and the old name there).
enum class RepositoryChoice {
    Unchanged,  // the choice was left as it was: no login
    LoggedIn,   // every chosen destination authorised the user
    Refused,    // a login was refused (the Login page is shown)
    LoginAsked, // the choice changed, but no name and password to send were typed (the Login page asks)
};
RepositoryChoice ChooseRepositoryAndLogIn(HWND repositoryButton, const std::wstring& typedName,
                                          const std::wstring& typedPassword);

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
