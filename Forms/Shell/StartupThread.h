#pragma once
#include <windows.h>

#include <functional>
#include <string>

// The start-up worker: loads the shared icons, shows the splash, logs in automatically, checks for
// an update and fills the splash bar in 50 steps, while the user-interface thread waits for it. It
// sets the initialisation-done flag on every way out, having destroyed its splash first (a window
// can only be destroyed by its own thread).

// The parts of the work that reach outside the process; the defaults are the program's own.
struct StartupSteps {
    std::function<void()> loadIcons;
    std::function<void()> login;
    std::function<void()> checkUpdate;
};
StartupSteps DefaultStartupSteps();
// The steps the next workers run (tests replace them; an empty function runs the default).
void SetStartupSteps(const StartupSteps& steps);

// Why the last automatic login at start-up did not log the user in, for the status line once the
// frame is there; empty when it logged in or automatic login is off.
std::wstring StartupLoginNotice();

// The thread procedure (no parameter).
DWORD WINAPI StartupThread(LPVOID);

// Starts the worker; when no thread can be made, the flag is set at once and start-up goes on
// without the work. Clears the flag first.
void LaunchStartupThread();
// Polls the flag every 100 ms until it is set.
void WaitForStartup();
