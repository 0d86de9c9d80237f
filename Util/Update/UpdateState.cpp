/*
 * Gives the restart and update flags their one definition, each starting at 0.
 */
#include "Util/Update/UpdateState.h"

std::atomic<uint8_t> g_RestartSwitch{0};
std::atomic<uint8_t> g_MinimisedSwitch{0};
std::atomic<uint8_t> g_UpdateRestart{0};
