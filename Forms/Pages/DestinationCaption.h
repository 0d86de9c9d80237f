#pragma once
#include <string>
#include <vector>

// The text that names where the user's backups go: the caption of the Login page's Repository
// button (two lines) and the Home page's destination line (one line). Pure functions of the
// user's repository text and list.

// The name the service's repository host is shown by.
extern const wchar_t kServiceDisplayName[];

// `repositoryText` and `repositories` as the user record holds them; `lineBreak` goes before
// "(Click Here To Change)" ("\n" for the button, " " for the line). A text naming the service's
// host in any case is the online repository; a drive root is a local one; a list that starts with
// the host and has more entries is online and local; anything else, also a text whose list is
// empty, is shown as it stands.
std::wstring FormatDestination(const std::string& repositoryText, const std::vector<std::string>& repositories,
                               const std::wstring& lineBreak);

// The Repository button's caption for the current user record.
std::wstring FormatLoginDestination();
