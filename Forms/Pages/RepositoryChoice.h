#pragma once

// The Repository button of the Login page and of the Change Login panel: the user chooses the
// destinations in the choose dialog; a changed choice is logged in to at once, one destination
// after the other, on the calling (user-interface) thread, each login ending within the client's
// own retries. All authorised (and at least one chosen): the user is logged in and the record
// saved with the credentials only while automatic login is on; otherwise the Login page is shown.
// The current destination is the first again on every way out. True when the repository text
// changed, false when the choice was left as it was.
bool ChooseRepositoryAndLogIn();

// The logins after a changed choice, with what they lead to: the user logged in and the record
// saved, or the Login page.
void LogInToChosenDestinations();
