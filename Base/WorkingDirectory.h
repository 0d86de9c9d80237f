#pragma once
#include <string>

// The current working directory, without a trailing backslash; empty when it can't be read.
std::wstring WorkingDirectory();
