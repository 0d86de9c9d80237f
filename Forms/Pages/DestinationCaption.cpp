/*
 * Turns the user's repository text and list into the caption that names the backup destination.
 * The cases are tried from the most specific to the plain text, and the first match wins.
 */
#include "Forms/Pages/DestinationCaption.h"

#include "Class/XUser.h"
#include "Base/TextConvert.h"

const wchar_t kServiceDisplayName[] = L"Orvel Backup";

namespace {

constexpr wchar_t kChange[] = L"(Click Here To Change)";

bool IsDriveRoot(const std::string& text)
{
    // Three characters with the first colon in second place, as in "D:\"; the third character is
    // not checked.
    return text.size() == 3 && text.find(':') == 1;
}

std::wstring LocalEntries(const std::vector<std::string>& repositories)
{
    std::wstring entries;
    // Entry 0 is the online host and is skipped: host, "D:\", "E:\" gives "D:\,E:\".
    for (size_t i = 1; i < repositories.size(); ++i) {
        if (i > 1)
            entries += L",";
        entries += ToWide(repositories[i]);
    }
    return entries;
}

} // namespace

std::wstring FormatDestination(const std::string& repositoryText, const std::vector<std::string>& repositories,
                               const std::wstring& lineBreak)
{
    const std::string text = ToUpper(repositoryText);
    const std::string host = ToUpper(kServiceHost);
    // This case ignores lineBreak, so the caption stays on one line even on the button.
    if (text.empty())
        return L"  No Backup Destination " + std::wstring(kChange);
    if (text == host)
        return L"  " + std::wstring(kServiceDisplayName) + L" (Online)" + lineBreak + kChange;
    if (IsDriveRoot(text))
        return L"  Local (" + ToWide(text) + L")" + lineBreak + kChange;
    // Reached when the text is neither empty, the host nor a drive root; the list then decides.
    if (repositories.size() >= 2 && ToUpper(repositories[0]) == host)
        return L" Online and Local (" + LocalEntries(repositories) + L")" + lineBreak + kChange;
    return L"  " + ToWide(text) + lineBreak + kChange;
}

std::wstring FormatLoginDestination()
{
    return FormatDestination(g_User.repositoryText, g_User.repositories, L"\n");
}
