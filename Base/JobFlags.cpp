/*
 * Both flags start at zero: neither pause nor abort is requested.
 */
#include "Base/JobFlags.h"

std::atomic<uint8_t> g_Paused{0};
std::atomic<uint8_t> g_AbortRequested{0};
