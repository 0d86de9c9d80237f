#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// The number texts of the drive tools' information text. Pure functions; any thread.

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case.
std::wstring FormatGuid(const GUID& guid);
std::wstring FormatInt(int32_t value);
std::wstring FormatUInt64(uint64_t value);
// A byte count in whole KB, MB, GB or TB (rounded down): binary units of 1,024, or the vendors'
// decimal units of 1,000.
std::wstring FormatSizeBinary(uint64_t bytes);
std::wstring FormatSizeDecimal(uint64_t bytes);
