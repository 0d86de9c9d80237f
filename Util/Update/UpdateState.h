#pragma once
#include <atomic>
#include <cstdint>

// The process-wide state of updating and restarting: the switches of the command line a restart
// passes on, and the flag an installation sets when a replaced file was in use. Set by the program
// entry and the updating thread, read by the start-up and the restart; atomics, any thread.

// "-RESTART", "-MIN" in the command line.
extern std::atomic<uint8_t> g_RestartSwitch;
extern std::atomic<uint8_t> g_MinimisedSwitch;
// An update replaced a file that was in use: the program starts itself again instead of its windows.
extern std::atomic<uint8_t> g_UpdateRestart;
