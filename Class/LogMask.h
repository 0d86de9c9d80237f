#pragma once
#include <string>

// The secret phrase's token (the MD5 of the phrase, unsalted) names encrypted chunks and goes with
// the phrase commands; a log that carried it would let anyone who reads it test phrases offline.
// These give a text (a command line, a chunk name, a path) as the log may show it: every
// occurrence of the current token, in any case, replaced by "********". Any thread.
std::wstring MaskedForLog(const std::wstring& text);
std::wstring MaskedForLog(const std::string& text);
