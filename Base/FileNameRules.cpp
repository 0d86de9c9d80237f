/*
 * Tests a single path part against Windows' naming rules by looking at its text alone, without
 * touching the disk. Comparisons go through FoldPathCase, so case makes no difference.
 */
#include "Base/FileNameRules.h"

#include "Base/PathCase.h"

std::wstring ResolvedNamePart(const std::wstring& part)
{
    // "a.b. " keeps up to index 2 and gives "a.b"; a part of nothing but dots and blanks gives an
    // empty name.
    const size_t kept = part.find_last_not_of(L". ");
    return FoldPathCase(kept == std::wstring::npos ? std::wstring() : part.substr(0, kept + 1));
}

bool EndsInDotOrBlank(const std::wstring& part)
{
    return !part.empty() && (part.back() == L'.' || part.back() == L' ');
}

bool NamesDevice(const std::wstring& part)
{
    std::wstring stem = part.substr(0, part.find(L'.'));
    // "nul .txt" has the stem "nul ", which must lose its blank to match.
    const size_t kept = stem.find_last_not_of(L' ');
    stem.erase(kept == std::wstring::npos ? 0 : kept + 1);
    stem = FoldPathCase(stem);
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    for (const wchar_t* device : kDevices)
        if (stem == device)
            return true;
    // Exactly four characters: "COM1" goes on to the digit test, "COM10" is an ordinary name.
    if (stem.size() != 4 || (stem.compare(0, 3, L"COM") != 0 && stem.compare(0, 3, L"LPT") != 0))
        return false;
    // Windows reserves the superscript digits one, two and three as it does 1 to 9.
    const wchar_t digit = stem[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

bool HasShortNameForm(const std::wstring& part)
{
    // Each tilde is tried, so "a~b~1" is caught at its second one.
    for (size_t at = part.find(L'~'); at != std::wstring::npos; at = part.find(L'~', at + 1))
        if (at + 1 < part.size() && part[at + 1] >= L'0' && part[at + 1] <= L'9')
            return true;
    return false;
}
