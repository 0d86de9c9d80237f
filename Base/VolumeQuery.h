#pragma once
#include <string>

// Asks Windows for a volume's information at `root` (a path ending in a backslash), with room for
// 1,024 characters of label and of file-system name. True with `label` set; on failure writes
// "Could not query volume: <the system's message>" to the standard output (the application log
// gets nothing: the callers log what they decide) and leaves `label` empty. Any thread.
bool QueryVolumeLabel(const std::wstring& root, std::wstring& label);
