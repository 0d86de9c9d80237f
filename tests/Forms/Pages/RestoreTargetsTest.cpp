/*
 * Checks the decisions taken before a restore: which folder a restored folder goes to, which
 * destinations and names are refused and with what message, and whether a saved private key value
 * fits the current phrase. The functions report through a bool plus two output strings, a target
 * and a refusal. The tests pin down that success leaves the refusal empty and that refusing a
 * folder leaves the target as it was.
 */
#include <gtest/gtest.h>

#include "Forms/Pages/RestoreTargets.h"

#include <string>
#include <vector>

namespace {

// The name is appended unless the destination's last component already equals it, ignoring case.
// "d:\restore\docs\" with "Docs" therefore stays as it is, in its own spelling, while
// "D:\Documents\" with "Doc" gains a component. Each result ends in a backslash, and a drive root
// or a share root is accepted as a destination.
TEST(RestoreTargets, FolderTargetComparesTheLastComponentNotASubstring)
{
    struct Case {
        const wchar_t* destination;
        const wchar_t* name;
        const wchar_t* target;
    };
    const std::vector<Case> cases = {
        {L"D:\\Restore\\", L"Docs", L"D:\\Restore\\Docs\\"},
        {L"d:\\restore\\docs\\", L"Docs", L"d:\\restore\\docs\\"},
        // "Documents" contains "Doc": restoring into it would replace its files.
        {L"D:\\Documents\\", L"Doc", L"D:\\Documents\\Doc\\"},
        // The label's text may lack the trailing "\".
        {L"D:\\Restore", L"Docs", L"D:\\Restore\\Docs\\"},
        {L"D:\\Docs", L"docs", L"D:\\Docs\\"},
        {L"D:\\", L"Docs", L"D:\\Docs\\"},
        {L"\\\\host\\share", L"Docs", L"\\\\host\\share\\Docs\\"},
    };
    XStringPool pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.destination, c.destination + wcslen(c.destination)));
        std::wstring target, refusal;
        ASSERT_TRUE(RestoreFolderTarget(c.destination, PackXString(c.name, pool), target, refusal));
        EXPECT_EQ(target, c.target);
        EXPECT_TRUE(refusal.empty());
    }
}

// Refused destinations are an empty one, a relative one and a server without a share. Refused
// names are those that would lead out of the chosen folder or into a deeper one: ".." and a name
// containing a backslash.
TEST(RestoreTargets, FolderTargetRefusesBadDestinationsAndNames)
{
    struct Case {
        const wchar_t* destination;
        const wchar_t* name;
        const wchar_t* refusal;
    };
    const std::vector<Case> cases = {
        {L"", L"Docs", L"Choose a restore destination first."},
        {L"Restore\\", L"Docs", L"Choose a restore destination first."},
        {L"\\\\host\\", L"Docs", L"Choose a restore destination first."},
        {L"D:\\Restore\\", L"..", L"The folder's name \"..\" can't be restored as a folder."},
        {L"D:\\Restore\\", L"a\\b", L"The folder's name \"a\\b\" can't be restored as a folder."},
    };
    XStringPool pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
        // The marker text shows that a refusal writes nothing to the target.
        std::wstring target = L"untouched", refusal;
        EXPECT_FALSE(RestoreFolderTarget(c.destination, PackXString(c.name, pool), target, refusal));
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(target, L"untouched");
    }
}

// A backslash is added only where it is missing, so "E:\" does not become "E:\\".
TEST(RestoreTargets, DestinationGetsItsTrailingBackslash)
{
    std::wstring destination, refusal;
    ASSERT_TRUE(RestoreDestination(L"E:\\Out", destination, refusal));
    EXPECT_EQ(destination, L"E:\\Out\\");
    ASSERT_TRUE(RestoreDestination(L"E:\\", destination, refusal));
    EXPECT_EQ(destination, L"E:\\");
}

// The first argument is the stored value and the second the current one. An empty stored value
// matches anything, but an empty current value does not match a stored one, so the order of the
// arguments matters.
TEST(RestoreTargets, PrivateKeyCheck)
{
    const std::string phrase = "0cc175b9c0f1b6a831c399e269772661";
    EXPECT_TRUE(PrivateKeyMatches("", phrase));                                   // made without a phrase
    EXPECT_TRUE(PrivateKeyMatches("", ""));
    EXPECT_TRUE(PrivateKeyMatches(phrase, phrase));                               // same phrase
    EXPECT_FALSE(PrivateKeyMatches(phrase, "926bb8e6c62c823e63afbd414e9229a7")); // changed phrase
    EXPECT_FALSE(PrivateKeyMatches(phrase, ""));                                  // phrase removed
    // A prefix is not enough: 31 of the 32 characters must fail.
    EXPECT_FALSE(PrivateKeyMatches(phrase, phrase.substr(0, 31)));
}

} // namespace
