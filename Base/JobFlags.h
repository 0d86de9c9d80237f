#pragma once
#include <atomic>
#include <cstdint>

// The pause and abort requests of the job under way. The progress page sets them on the
// user-interface thread; the job's threads poll them (the checkpoint, every wait).
extern std::atomic<uint8_t> g_Paused;
extern std::atomic<uint8_t> g_AbortRequested;
