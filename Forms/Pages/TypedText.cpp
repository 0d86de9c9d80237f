/*
 * Reads an edit field into a string sized from the field's own length; a missing or empty field
 * gives an empty string.
 */
#include "Forms/Pages/TypedText.h"

#include <vector>

const wchar_t kTypedTooLong[] = L"The user name and password can hold at most 498 characters each.";

std::wstring TypedText(HWND window, int id)
{
    const HWND field = GetDlgItem(window, id);
    if (field == nullptr)
        return std::wstring();
    const int length = GetWindowTextLengthW(field);
    if (length <= 0)
        return std::wstring();
    // The extra element is for the terminating null, which GetWindowTextW counts in its limit.
    std::vector<wchar_t> text(static_cast<size_t>(length) + 1, L'\0');
    const int read = GetWindowTextW(field, text.data(), static_cast<int>(text.size()));
    return std::wstring(text.data(), static_cast<size_t>(read > 0 ? read : 0));
}
