#pragma once
#include <string>

// The version as the frame window shows it and the update check compares it.
extern const std::wstring g_VersionText;
