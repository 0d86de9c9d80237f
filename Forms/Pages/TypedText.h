#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

// The most characters a typed user name or password may have. A longer one is refused with
// kTypedTooLong, never cut: a cut password would be sent as if it were what the user typed.
constexpr size_t kMostTyped = 498;
extern const wchar_t kTypedTooLong[];

// The whole text of edit field `id` of a page or panel, however long, so that the checks after it
// see what was typed.
std::wstring TypedText(HWND window, int id);
