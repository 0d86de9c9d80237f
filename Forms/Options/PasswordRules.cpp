/*
 * Judges a new password by running fixed tests in turn and returning the text of the first one
 * that fails, with a table lookup deciding which characters may appear.
 */
#include "Forms/Options/PasswordRules.h"

#include <cwchar>

namespace {

const wchar_t kPasswordCharacters[] = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

} // namespace

int PasswordCharacterPosition(wchar_t c)
{
    // wcschr also finds the terminating null, so without this test a null character would pass as
    // position 62.
    if (c == L'\0')
        return -1;
    const wchar_t* found = std::wcschr(kPasswordCharacters, c);
    return found == nullptr ? -1 : static_cast<int>(found - kPasswordCharacters);
}

std::wstring NewPasswordRejection(const std::wstring& first, const std::wstring& second)
{
    if (first != second)
        return L"The New Passwords are not the same!";
    if (first.size() < 5)
        return L"The New Password must be at least 5 characters long!";
    if (first.size() > 26)
        return L"The New Password must be at most 26 characters long!";
    for (const wchar_t c : first)
        if (PasswordCharacterPosition(c) < 0)
            return L"The New Password can only contain letters and numbers!";
    return std::wstring();
}
