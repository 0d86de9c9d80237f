#pragma once
#include <windows.h>

class OpenSSL;

// WM_LOGIN_RESULT: the outcome of an asynchronous login, handed to the frame with its connection
// object. A success logs the user in, keeps or clears the saved credentials as automatic login
// says, shows Home with the newest inventory and wakes a job waiting for the login; a failure tells
// the server's reason and leaves a fresh, empty job state. While a job is launched or waits for
// this login, its job state is left alone: the job loads the newest inventory itself. The object
// is deleted on a thread of its own. User-interface thread only.
void OnLoginResult(HWND frame, OpenSSL* connection);

// What every login of the Login page leads to once the user is in: the logged-in flag, Home with
// the newest inventory (left alone while a job is launched) and the wake of a job waiting for the
// login. The saved credentials are the caller's. User-interface thread only.
void EnterLoggedIn();

// Hands a connection whose login ran on its own thread to the frame window (WM_LOGIN_RESULT), which
// reads its result and deletes it; from then on the frame owns it. Any thread.
void ReportLoginResult(OpenSSL* connection);
