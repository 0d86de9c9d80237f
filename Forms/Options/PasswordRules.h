#pragma once
#include <string>

// The rules a new account password must meet before any repository is asked to take it. Pure.

// A character's position among the 62 allowed ones (digits, upper-case then lower-case letters);
// -1 for one that is not allowed.
int PasswordCharacterPosition(wchar_t c);
// The message that refuses the two typed texts, the first rule they break in the order: the same
// text twice, at least 5 characters, at most 26, letters and digits only; empty when accepted.
std::wstring NewPasswordRejection(const std::wstring& first, const std::wstring& second);
