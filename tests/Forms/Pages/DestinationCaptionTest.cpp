/*
 * Checks the destination caption that one composer builds from a user's repository text and its
 * list of repositories. A table runs each pair through FormatDestination twice, once with a line
 * break and once with a space as separator, and compares whole strings. A last test goes through
 * FormatLoginDestination, which takes no arguments and reads g_User, so it has to change that
 * shared record and put it back.
 */
#include <gtest/gtest.h>

#include "Class/XUser.h"
#include "Forms/Pages/DestinationCaption.h"
#include "Base/TextConvert.h"

#include <string>
#include <vector>

namespace {

// One table row: text and list go in together, button is the result expected for a line break,
// line the one for a space. The name becomes part of the test's name.
struct CaptionCase {
    const char* name;
    std::string text;
    std::vector<std::string> list;
    std::wstring button;
    std::wstring line;
};

std::string Host()
{
    return kServiceHost;
}

std::string Mixed(std::string text)
{
    // Raises every second character from index 0, so "abcd" becomes "AbCd". The cast to unsigned
    // char is needed because toupper is undefined for negative values.
    for (size_t i = 0; i < text.size(); i += 2)
        text[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
    return text;
}

class DestinationCaptionTest : public ::testing::TestWithParam<CaptionCase> {};

// Both forms of one composer: the Login page's button (two lines) and the Home page's line.
TEST_P(DestinationCaptionTest, ComposesBothForms)
{
    const CaptionCase& c = GetParam();
    EXPECT_EQ(FormatDestination(c.text, c.list, L"\n"), c.button);
    EXPECT_EQ(FormatDestination(c.text, c.list, L" "), c.line);
}

// The host is shown by its display name, not its address. Two spaces lead here, but the mixed
// online and local caption starts with one.
const std::wstring kOnline = std::wstring(L"  ") + kServiceDisplayName + L" (Online)";

INSTANTIATE_TEST_SUITE_P(
    Table, DestinationCaptionTest,
    ::testing::Values(
        CaptionCase{"Empty", "", {}, L"  No Backup Destination (Click Here To Change)",
                    L"  No Backup Destination (Click Here To Change)"},
        CaptionCase{"HostLower", Host(), {Host()}, kOnline + L"\n(Click Here To Change)",
                    kOnline + L" (Click Here To Change)"},
        CaptionCase{"HostMixedCase", Mixed(Host()), {Mixed(Host())}, kOnline + L"\n(Click Here To Change)",
                    kOnline + L" (Click Here To Change)"},
        CaptionCase{"DriveRoot", "d:\\", {"d:\\"}, L"  Local (D:\\)\n(Click Here To Change)",
                    L"  Local (D:\\) (Click Here To Change)"},
        CaptionCase{"OnlineAndLocal", Host() + ",E:\\,F:\\", {Mixed(Host()), "E:\\", "F:\\"},
                    L" Online and Local (E:\\,F:\\)\n(Click Here To Change)",
                    L" Online and Local (E:\\,F:\\) (Click Here To Change)"},
        CaptionCase{"Share", "\\\\server\\backups", {"\\\\server\\backups"},
                    L"  \\\\SERVER\\BACKUPS\n(Click Here To Change)", L"  \\\\SERVER\\BACKUPS (Click Here To Change)"},
        // A text whose list is empty (a record cut short) is shown as it stands, never thrown over.
        CaptionCase{"TextWithEmptyList", "e:\\backups", {}, L"  E:\\BACKUPS\n(Click Here To Change)",
                    L"  E:\\BACKUPS (Click Here To Change)"},
        CaptionCase{"HostFirstAlone", Host() + "x", {Host()}, L"  " + ToWide(ToUpper(Host() + "x")) +
                    L"\n(Click Here To Change)", L"  " + ToWide(ToUpper(Host() + "x")) + L" (Click Here To Change)"}),
    [](const ::testing::TestParamInfo<CaptionCase>& info) { return std::string(info.param.name); });

// The Login page's caption is the two-line form of the user record.
TEST(DestinationCaption, LoginFormReadsTheUserRecord)
{
    // The checks below are EXPECT, which carries on after a failure, so the line that puts the
    // record back is still reached.
    const XUser saved = g_User;
    g_User.repositoryText = "r:\\";
    g_User.repositories = {"r:\\"};
    EXPECT_EQ(FormatLoginDestination(), L"  Local (R:\\)\n(Click Here To Change)");
    // With the list empty the caption falls back to the text alone, in capitals: "q:\x" gives
    // "Q:\X" without the "Local" wording.
    g_User.repositories.clear();
    g_User.repositoryText = "q:\\x";
    EXPECT_EQ(FormatLoginDestination(), L"  Q:\\X\n(Click Here To Change)");
    g_User = saved;
}

} // namespace
