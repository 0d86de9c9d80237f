#pragma once
#include <string>
#include <vector>

// Conversions between the program's UTF-16 text and the 8-bit text of configuration files, logs
// and the repository protocol, through the system's ANSI code page.
std::wstring ToWide(const std::string& text);
std::string ToNarrow(const std::wstring& text);

// Appends the non-empty runs of characters outside `delimiters` to `tokens`.
void Tokenize(const std::wstring& source, std::vector<std::wstring>& tokens, const std::wstring& delimiters);
void TokenizeNarrow(const std::string& source, std::vector<std::string>& tokens, const std::string& delimiters);

// Upper-case copy folding only 'a'..'z' (user and repository names).
std::string ToUpper(const std::string& text);

// Sort order of name lists: only 'A'..'Z' fold to lower case, shorter prefix first.
bool WideLessNoCase(const std::wstring& a, const std::wstring& b);
