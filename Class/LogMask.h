#pragma once
#include <cstddef>
#include <string>

// The secret phrase's token (the MD5 of the phrase, unsalted) names encrypted chunks and goes with
// the phrase commands; a log that carried it would let anyone who reads it test phrases offline.
// An older phrase's token still opens the older backups, so it is as secret as the current one.
//
// A text as the log may show it: every occurrence of the current token and of the earlier ones the
// user record remembers (Class/PhraseToken.h), in any case, and the token
// field of every stored chunk or upload temporary name (32 hexadecimal digits, a dot, then the 32
// digits of the field), whatever the phrase now, each replaced by "********". The logger passes
// every line through here. Any thread.

// Writes the masked form of `text` (`length` characters) into `out`, cut to `capacity` - 1
// characters and NUL-terminated; returns its length. `cutAtEnd` tells that the text was cut where
// it ends (a message over the logger's room): a run of hexadecimal digits reaching that end may be
// the beginning of a token or of a field, and is masked whole. Nothing is allocated: the
// out-of-memory handler logs through it.
size_t MaskForLog(const wchar_t* text, size_t length, wchar_t* out, size_t capacity, bool cutAtEnd = false);

std::wstring MaskedForLog(const std::wstring& text);
std::wstring MaskedForLog(const std::string& text);
