/*
 * Compares two typed phrases, then checks length and characters, and returns at the first test
 * that fails.
 */
#include "Forms/Options/SecretPhraseRules.h"

#include <cwchar>

// The header's extern declaration gives this const array external linkage. The order fixes the
// positions: blank 0, '0' 1, 'A' 11, 'a' 37, '.' 63.
const wchar_t kPhraseCharacters[] = L" 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    L".,#!$%^&*(){}[];:`~=+-_";

int PhraseCharacterPosition(wchar_t c)
{
    // wcschr would find the terminator and report it as position 86.
    if (c == L'\0')
        return -1;
    const wchar_t* found = std::wcschr(kPhraseCharacters, c);
    return found == nullptr ? -1 : static_cast<int>(found - kPhraseCharacters);
}

std::wstring SecretPhraseRejection(const std::wstring& first, const std::wstring& second)
{
    if (first != second)
        return L"The Secret phrases are not the same!";
    if (first.size() < 5)
        return L"The Secret phrase must be at least 5 characters long!";
    if (first.size() > 100)
        return L"The Secret phrase must be at most 100 characters long!";
    for (const wchar_t c : first)
        if (PhraseCharacterPosition(c) < 0)
            return L"The Secret phrase can only contain letters and numbers!";
    return std::wstring();
}
