#pragma once
#include <windows.h>

#include <functional>

// The scheduler tick of the frame window (timer 20003): reads the clock, decides, and starts the
// scheduled backup, the update check and the wake timer accordingly. User-interface thread only.
void SchedulerTick();

// The local clock the tick reads; null puts back the system's.
void SetSchedulerClock(std::function<SYSTEMTIME()> clock);
// What starts the scheduled backup; null puts back LaunchBackupThread.
void SetScheduledLaunch(std::function<bool()> launch);
// Forgets the previous tick and the dates dealt with, and cancels the wake timer.
void ResetScheduler();
