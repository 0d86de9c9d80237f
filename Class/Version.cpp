/*
 * Holds the program's version text as one constant wide string.
 */
#include "Class/Version.h"
#include "Class/GlobalOrder.h"

const std::wstring g_VersionText ORVEL_GLOBAL(GLOBAL_VERSION_TEXT) = L"Version 3.00.003.R64";
