#include <gtest/gtest.h>

#include "Forms/Pages/LoginPage.h"

#include <optional>
#include <string>

namespace {

// The block of controls stays centred as the page grows or shrinks against the first size seen.
TEST(LoginLayout, KeepsTheBlockCentredAtTwoSizes)
{
    const RECT initial = {0, 0, 683, 590};
    const struct {
        RECT page;
        POINT offset;
        POINT expected;
    } cases[] = {
        // The page as first seen: every control where it was.
        {{100, 200, 783, 790}, {228, 78}, {228, 78}},
        // 400 wider and 300 higher: half of each more.
        {{0, 0, 1083, 890}, {228, 78}, {428, 228}},
        {{0, 0, 1083, 890}, {115, 160}, {315, 310}},
        // Smaller than first seen: the block moves up and left; integer division towards zero.
        {{10, 10, 592, 500}, {228, 78}, {178, 28}},
        {{0, 0, 682, 589}, {228, 78}, {228, 78}},
    };
    for (const auto& c : cases) {
        const POINT at = LoginChildPosition(c.offset, initial, c.page);
        EXPECT_EQ(at.x, c.expected.x) << c.page.right;
        EXPECT_EQ(at.y, c.expected.y) << c.page.bottom;
    }
}

// Only a name and a password the account's 8-bit text can carry are sent.
TEST(LoginInput, RefusesWhatCantBeSent)
{
    const struct {
        const wchar_t* name;
        const wchar_t* password;
        bool refused;
    } cases[] = {
        {L"tester", L"Pa ss#1", false},
        {L"t\u00e9ster", L"caf\u00e9", false}, // in the code page
        {L"", L"secret", true},
        {L"tester", L"", true},
        {L"", L"", true},
        {L"te\u4e2dster", L"secret", true}, // no 8-bit form: it would be sent as "?"
        {L"tester", L"pa\u0100ss", true},   // only a best fit ("A"): not what was typed
    };
    for (const auto& c : cases) {
        const std::optional<std::wstring> refusal = LoginInputRefusal(c.name, c.password);
        EXPECT_EQ(refusal.has_value(), c.refused) << static_cast<int>(wcslen(c.name)) << " " << wcslen(c.password);
        if (refusal)
            EXPECT_FALSE(refusal->empty());
    }
}

// A name or password longer than the most a field may hold is refused whole, never sent cut.
TEST(LoginInput, RefusesTextsLongerThanAFieldHolds)
{
    const std::wstring most(498, L'p');
    const std::wstring over(499, L'p');
    const struct {
        std::wstring name;
        std::wstring password;
        bool refused;
    } cases[] = {
        {L"tester", most, false},
        {most, L"secret", false},
        {L"tester", over, true},
        {over, L"secret", true},
        {L"tester", std::wstring(5000, L'p'), true},
    };
    for (const auto& c : cases) {
        const std::optional<std::wstring> refusal = LoginInputRefusal(c.name, c.password);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.name.size() << " " << c.password.size();
        if (c.refused && refusal)
            EXPECT_EQ(*refusal, L"The user name and password can hold at most 498 characters each.");
    }
}

} // namespace
