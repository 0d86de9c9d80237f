#pragma once

// The Login page's Repository button: the user chooses the destinations in the choose dialog; a
// changed choice is logged in to at once, one destination after the other, on the calling
// (user-interface) thread. All authorised: the user is logged in and the record saved; otherwise
// the Login page is shown. True when the repository text changed (the caption is then made
// again), false when the choice was left as it was.
bool ChooseRepositoryAndLogIn();
