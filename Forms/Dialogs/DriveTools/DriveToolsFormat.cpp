/*
 * Turns numbers, byte counts and GUIDs into wide text, all through Printed, which formats into a
 * local buffer and widens the result.
 */
#include "Forms/Dialogs/DriveTools/DriveToolsFormat.h"

#include <cstdio>
#include <cstring>

namespace {

// The formats are the Microsoft ones (%I64u), which mingw's snprintf understands; the texts are
// ASCII, so they are made narrow and widened.
template <typename... Args>
std::wstring Printed(const char* format, Args... args)
{
    char buffer[200] = {};
    // snprintf cuts the text to the buffer and ends it with a null, so strlen below stays in
    // bounds.
    snprintf(buffer, sizeof(buffer), format, args...);
    return std::wstring(buffer, buffer + strlen(buffer));
}

// Picks the largest unit that gives at least 1, and stays with KB below one MB, so 500 bytes give
// "0 KB". For 1000000 bytes, a unit of 1024 gives "976 KB" and a unit of 1000 gives "1 MB".
std::wstring Scaled(uint64_t bytes, uint64_t unit)
{
    const uint64_t kb = unit, mb = kb * unit, gb = mb * unit, tb = gb * unit;
    if (bytes < mb)
        return Printed("%I64u KB", static_cast<unsigned long long>(bytes / kb));
    if (bytes < gb)
        return Printed("%I64u MB", static_cast<unsigned long long>(bytes / mb));
    if (bytes < tb)
        return Printed("%I64u GB", static_cast<unsigned long long>(bytes / gb));
    return Printed("%I64u TB", static_cast<unsigned long long>(bytes / tb));
}

} // namespace

std::wstring FormatGuid(const GUID& guid)
{
    // The first two bytes of Data4 form the fourth group, the other six the last.
    const unsigned char* b = guid.Data4;
    return Printed("{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", static_cast<unsigned long>(guid.Data1),
                   static_cast<unsigned>(guid.Data2), static_cast<unsigned>(guid.Data3), b[0], b[1], b[2], b[3], b[4],
                   b[5], b[6], b[7]);
}

std::wstring FormatInt(int32_t value)
{
    return Printed("%i", static_cast<int>(value));
}

std::wstring FormatUInt64(uint64_t value)
{
    return Printed("%I64u", static_cast<unsigned long long>(value));
}

std::wstring FormatSizeBinary(uint64_t bytes)
{
    return Scaled(bytes, 1024);
}

std::wstring FormatSizeDecimal(uint64_t bytes)
{
    return Scaled(bytes, 1000);
}
