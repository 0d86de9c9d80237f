/*
 * Turns a destination text into a path a restore can write to, by text tests alone: nothing here
 * looks at the disk. RestoreFolderTarget first passes its text through RestoreDestination, so the
 * closing backslash and the drive or share root are settled before the folder's name is compared
 * or appended. PrivateKeyMatches stands apart and compares two digests.
 */
#include "Forms/Pages/RestoreTargets.h"

#include "Class/RestoreNodePaths.h"

#include <windows.h>

namespace {

const wchar_t kChooseFirst[] = L"Choose a restore destination first.";

bool HasDriveRoot(const std::wstring& path)
{
    return path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
}

// "\\host\share\": a host and a share, each not empty.
bool HasShareRoot(const std::wstring& path)
{
    if (path.size() < 5 || path[0] != L'\\' || path[1] != L'\\')
        return false;
    const size_t hostEnd = path.find(L'\\', 2);
    if (hostEnd == std::wstring::npos || hostEnd == 2)
        return false;
    const size_t shareEnd = path.find(L'\\', hostEnd + 1);
    // For "\\a\b\" hostEnd is 3 and shareEnd 5, which passes; "\\a\\" gives 3 and 4, an empty
    // share, and fails.
    return shareEnd != std::wstring::npos && shareEnd > hostEnd + 1;
}

// The last component of a path that ends in "\"; empty for a root.
std::wstring LastComponent(const std::wstring& path)
{
    // The path must not be empty, or size() - 1 wraps round. For "D:\Data\" end is 7 and start 2,
    // giving "Data"; for "D:\" no earlier backslash is found.
    const size_t end = path.size() - 1;
    const size_t start = path.rfind(L'\\', end - 1);
    return start == std::wstring::npos ? std::wstring() : path.substr(start + 1, end - start - 1);
}

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

} // namespace

bool RestoreDestination(const std::wstring& text, std::wstring& destination, std::wstring& refusal)
{
    destination = text;
    // back() needs a non-empty string. Adding the backslash before the tests lets "D:" pass as
    // "D:\".
    if (!destination.empty() && destination.back() != L'\\')
        destination += L'\\';
    if (HasDriveRoot(destination) || HasShareRoot(destination))
        return true;
    refusal = kChooseFirst;
    return false;
}

bool RestoreFolderTarget(const std::wstring& text, const XString* name, std::wstring& target,
                         std::wstring& refusal)
{
    std::wstring destination;
    if (!RestoreDestination(text, destination, refusal))
        return false;
    if (!IsRestorableName(name, false)) {
        refusal = L"The folder's name \"" + (name ? XWString(name) : std::wstring()) +
                  L"\" can't be restored as a folder.";
        return false;
    }
    const std::wstring folder = XWString(name);
    target = SameIgnoringCase(LastComponent(destination), folder) ? destination : destination + folder + L"\\";
    return true;
}

bool PrivateKeyMatches(const std::string& backupDigest, const std::string& phraseDigest)
{
    return backupDigest.empty() || backupDigest == phraseDigest;
}
