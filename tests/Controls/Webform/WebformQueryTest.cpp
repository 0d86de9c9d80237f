/*
 * Checks how the query part of a URL is split into fields and decoded, using one table for two
 * tests. The first calls DecodeQueryFields directly and compares its packed result; the second
 * sends each URL through the host's event sink and asks for the fields by window message. A row
 * added to the table is therefore checked both ways and needs its fields in order as well as its
 * lookups.
 */
#include <gtest/gtest.h>

#include "Controls/Notifications.h"
#include "Controls/Webform/WebformQuery.h"
#include "tests/Controls/Webform/WebformSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::wstring, std::wstring>>;

// The fields keep repeated names, while the lookups tell which of them a name finds: for n=1&n=2
// both are listed, but "n" gives "1".
struct QueryCase {
    const char* what;
    std::wstring url;
    // The fields in order, as decoded.
    Fields fields;
    // Names looked up and the value GetField gives (null: none).
    std::vector<std::pair<std::wstring, const wchar_t*>> lookups;
};

// Builds the expected layout: name, zero, value, zero for each field, then one more zero. The
// field a = "x y" gives a\0x y\0\0, and no fields give a single zero. An empty value also puts two
// zeros in a row, so they do not by themselves mark the end.
std::wstring Packed(const Fields& fields)
{
    std::wstring packed;
    for (const auto& [name, value] : fields) {
        packed += name;
        // Added as a character, because a string literal holding only a zero would count as empty
        // and add nothing.
        packed += L'\0';
        packed += value;
        packed += L'\0';
    }
    packed += L'\0';
    return packed;
}

const std::vector<QueryCase>& QueryCases()
{
    // In %4a the digits give 4 * 16 + 10 = 74, which is "J". Both %zz and %00 come to 0 and yield
    // a percent sign, as a zero character would end the value early in the packed form.
    static const std::vector<QueryCase> cases = {
        {"a plus is a blank", L"http://h/p?a=x+y", {{L"a", L"x y"}}, {{L"a", L"x y"}}},
        {"percent 41 is A", L"http://h/p?a=%41", {{L"a", L"A"}}, {{L"a", L"A"}}},
        {"lower-case digits count", L"http://h/p?a=%4a%4A", {{L"a", L"JJ"}}, {{L"a", L"JJ"}}},
        {"two non-digits count 0: one percent", L"http://h/p?a=%zz", {{L"a", L"%"}}, {{L"a", L"%"}}},
        {"percent 00 is one percent", L"http://h/p?a=%00b", {{L"a", L"%b"}}, {{L"a", L"%b"}}},
        {"a percent with one character at the end stays", L"http://h/p?a=b%4", {{L"a", L"b%4"}}, {{L"a", L"b%4"}}},
        {"a percent with one character before the next field stays", L"http://h/p?a=%4&b=c",
         {{L"a", L"%4"}, {L"b", L"c"}}, {{L"a", L"%4"}, {L"b", L"c"}}},
        {"a lone percent at the end stays", L"http://h/p?a=%", {{L"a", L"%"}}, {{L"a", L"%"}}},
        {"names are taken as written", L"http://h/p?a%2B=1&b+c=2", {{L"a%2B", L"1"}, {L"b+c", L"2"}},
         {{L"a%2B", L"1"}, {L"a+", nullptr}, {L"b+c", L"2"}, {L"b c", nullptr}}},
        {"two fields of one name: the first", L"http://h/p?n=1&n=2", {{L"n", L"1"}, {L"n", L"2"}}, {{L"n", L"1"}}},
        {"no question mark: no fields", L"http://h/p", {}, {{L"p", nullptr}, {L"", nullptr}}},
        {"a name without a value", L"http://h/p?x=1&a", {{L"x", L"1"}, {L"a", L""}}, {{L"a", L""}, {L"x", L"1"}}},
        {"a name alone", L"http://h/p?a", {{L"a", L""}}, {{L"a", L""}}},
        {"case counts in names", L"http://h/p?Name=1", {{L"Name", L"1"}}, {{L"Name", L"1"}, {L"name", nullptr}}},
        {"the fields begin after the first question mark", L"http://h/p?q=a?b=c", {{L"q", L"a?b=c"}},
         {{L"q", L"a?b=c"}, {L"b", nullptr}}},
        {"an empty value", L"http://h/p?a=&b=2", {{L"a", L""}, {L"b", L"2"}}, {{L"a", L""}, {L"b", L"2"}}},
        {"several escapes in a row", L"http://h/p?s=%41%42c+%5A", {{L"s", L"ABc Z"}}, {{L"s", L"ABc Z"}}},
    };
    return cases;
}

TEST(WebformQueryTest, DecodesTheFieldsOfEveryUrlOfTheTable)
{
    for (const QueryCase& c : QueryCases())
        EXPECT_EQ(DecodeQueryFields(c.url), Packed(c.fields)) << c.what;
}

// Each URL of the table arrives as the browser gives it (BeforeNavigate2 through the host's event
// sink): the navigation is cancelled, a submit is posted, and the host answers the URL and fields.
TEST(WebformQueryTest, AnInterceptedNavigationGivesTheUrlAndTheFields)
{
    for (const QueryCase& c : QueryCases()) {
        auto* fake = new FakeBrowser(FakeStep::None);
        {
            FakeBrowserScope scope(fake);
            NotifiedParent parent;
            const HWND host = parent.MakeHost();
            ASSERT_NE(HostObject(host), nullptr) << c.what;
            ASSERT_NE(fake->sink, nullptr) << c.what;
            // The host is new for each row, so no URL or field of an earlier row can answer here.
            EXPECT_EQ(SendMessageW(host, WM_WEBF_GETURL, 0, 0), 0) << c.what;
            EXPECT_EQ(SendMessageW(host, WM_WEBF_GETFIELD, 0, reinterpret_cast<LPARAM>(L"a")), 0) << c.what;

            // Starts as false, so the true expected below must have been written by the host.
            VARIANT_BOOL cancel = VARIANT_FALSE;
            EXPECT_EQ(FireEvent(fake->sink, DISPID_BEFORENAVIGATE2, c.url.c_str(), &cancel), S_OK) << c.what;
            EXPECT_EQ(cancel, VARIANT_TRUE) << c.what;
            const auto* url = reinterpret_cast<const wchar_t*>(SendMessageW(host, WM_WEBF_GETURL, 0, 0));
            ASSERT_NE(url, nullptr) << c.what;
            EXPECT_EQ(std::wstring(url), c.url) << c.what;
            for (const auto& [name, expected] : c.lookups) {
                const auto* value = reinterpret_cast<const wchar_t*>(
                    SendMessageW(host, WM_WEBF_GETFIELD, 0, reinterpret_cast<LPARAM>(name.c_str())));
                // Null and an empty string are different answers: null means that no field has the
                // name, while the "a" of "?x=1&a" exists and is empty. The "<null>" text makes a
                // missing value fail the comparison, as a string cannot be built from a null
                // pointer.
                if (expected == nullptr)
                    EXPECT_EQ(value, nullptr) << c.what;
                else
                    EXPECT_EQ(std::wstring(value != nullptr ? value : L"<null>"), expected) << c.what;
            }
            // Counted after the lookups, so a notification caused by merely asking would show as
            // well.
            EXPECT_EQ(parent.Count(WFN_SUBMIT), 1) << c.what;
            ASSERT_EQ(parent.notifications.size(), 1u) << c.what;
            EXPECT_EQ(parent.notifications[0].id, kHostId) << c.what;
            EXPECT_EQ(parent.notifications[0].from, host) << c.what;
        }
        // The host and the scope are gone, so only the test's own reference may remain.
        EXPECT_EQ(fake->count.load(), 1) << c.what;
        fake->Release();
    }
}

} // namespace
