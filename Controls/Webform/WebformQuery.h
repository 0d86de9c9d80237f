#pragma once
#include <string>

// The fields of a URL's query (the text after its first "?"; none without one), packed as the
// web form host keeps them: for each field its name, a NUL, its value, a NUL; then one more NUL.
// Names are taken as written; in values "+" is a blank and "%" with two characters is the
// character of their hexadecimal value (a character that is no hexadecimal digit counts 0, a value
// of 0 is kept as "%"); a "%" with fewer than two characters after it in its value stays.
std::wstring DecodeQueryFields(const std::wstring& url);

// The value of the first field named `name` (case counts) in packed fields, or null.
const wchar_t* FindQueryField(const std::wstring& fields, const wchar_t* name);
