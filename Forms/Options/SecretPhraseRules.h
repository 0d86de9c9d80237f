#pragma once
#include <string>

// The rules a secret phrase must meet before it becomes the key of the user's backups. Pure.

// The characters a phrase may hold, in their order: the blank, digits, upper- and lower-case
// letters and 23 punctuation characters (86 in all).
extern const wchar_t kPhraseCharacters[];
// A character's position among them; -1 for one that is not allowed.
int PhraseCharacterPosition(wchar_t c);
// The message that refuses the two typed texts, the first rule they break in the order: the same
// text twice, at least 5 characters, at most 100, allowed characters only; empty when accepted.
std::wstring SecretPhraseRejection(const std::wstring& first, const std::wstring& second);
