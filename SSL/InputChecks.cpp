/*
 * Accepts or refuses text by its characters alone, keeping no state between calls. IsLocalUserName
 * and IsUserInventoryName both build on IsSafeServerName and add conditions of their own. Since it
 * refuses an empty name, IsLocalUserName can read the last character.
 */
#include "SSL/InputChecks.h"

#include <algorithm>
#include <cctype>

bool IsSendableText(const std::string& text)
{
    // The length 3 keeps the zero byte in the set; the bare literal would end before it.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool IsSafeServerName(const std::string& name)
{
    if (name.empty() || name.find("..") != std::string::npos)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, a byte such as 0xC3 would otherwise be negative and refused as a
        // control character.
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F || c == '\\' || c == '/' || c == ':';
    });
}

namespace {

bool IsDeviceName(const std::string& name)
{
    // The part before the first dot names the device: "NUL.txt" is NUL too.
    std::string stem = name.substr(0, name.find('.'));
    std::transform(stem.begin(), stem.end(), stem.begin(), [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(std::begin(kDevices), std::end(kDevices), stem) != std::end(kDevices))
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

} // namespace

bool IsLocalUserName(const std::string& name)
{
    if (!IsSafeServerName(name) || name.find_first_of("*?\"<>|") != std::string::npos)
        return false;
    if (name.back() == '.' || name.back() == ' ')
        return false;
    return !IsDeviceName(name);
}

bool IsUserInventoryName(const std::string& name, const std::string& user)
{
    // The size test keeps the index and the comparison below inside the name. For user "ANN",
    // "ANN-" is refused and "ANN-2" passes.
    if (user.empty() || !IsSafeServerName(name) || name.size() <= user.size() + 1 || name[user.size()] != '-')
        return false;
    // User names are kept in upper case; the repository may write them as typed.
    return std::equal(user.begin(), user.end(), name.begin(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
}
