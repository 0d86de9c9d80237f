/*
 * Checks which built-in directory rules a path matches, whatever the drive letter or case, and
 * whether the whole directory is covered.
 */
#include <gtest/gtest.h>

#include "Class/BuiltinPatterns.h"

#include <vector>

namespace {

TEST(BuiltinPatterns, Table)
{
    BuiltinPatternTable table;
    ASSERT_EQ(table.directoryPatterns.size(), 8u);
    const struct {
        const wchar_t* path;
        std::vector<int32_t> rules;
        uint8_t whole;
    } cases[] = {
        {L"C:\\Windows\\System32\\config", {7}, 0},
        {L"C:\\Windows\\System32\\config\\TxR", {5}, 0},
        {L"D:\\windows\\inf", {4}, 0},
        {L"C:\\Windows\\System32\\winevt\\Logs", {1}, 0},
        {L"C:\\Users\\bob\\AppData\\Local\\Microsoft\\Messenger\\x\\SharingMetadata\\Working\\deep", {2}, 1},
        {L"C:\\Windows\\System32", {}, 0},
        {L"C:\\Data\\INF", {}, 0},
    };
    // One table serves all cases, so Match must drop earlier results: the SharingMetadata path
    // sets wholeDirectory to 1, and the next path expects 0 and no rules.
    for (const auto& c : cases) {
        EXPECT_EQ(table.Match(c.path), static_cast<int32_t>(c.rules.size())) << std::string(c.path, c.path + wcslen(c.path));
        EXPECT_EQ(table.matchedRules, c.rules);
        EXPECT_EQ(table.wholeDirectory, c.whole);
    }
}

} // namespace
