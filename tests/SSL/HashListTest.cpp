/*
 * Feeds tables of server replies to the parsers for the chunk list and its announced length, then
 * checks the size limit for such a list against one built by hand.
 */
#include <gtest/gtest.h>

#include "SSL/HashList.h"

#include <string>
#include <vector>

namespace {

const std::string A(32, 'A');
// Mixed case on purpose: the parser must return it as BUpper, so digests come out in upper case.
const std::string B = "0123456789abcdef0123456789ABCDEF";
const std::string BUpper = "0123456789ABCDEF0123456789ABCDEF";

struct ListCase {
    std::string text;
    std::vector<std::string> digests;
    // Counts malformed pieces, such as 31 or 33 digits; empty pieces and the prompt add nothing.
    int dropped;
};

// Whatever the list looks like, only digests reach the upload list, in order.
TEST(HashListTest, OnlyDigestsInOrder)
{
    const ListCase cases[] = {
        {A + "|" + B + "|", {A, BUpper}, 0},
        {A + "||" + B, {A, BUpper}, 0},
        {"|" + A + "|QUOR>\r\n", {A}, 0},
        {A + "|QUOR>", {A}, 0},
        {A.substr(1) + "|" + B, {BUpper}, 1},
        {std::string(31, 'F') + "G|" + A, {A}, 1},
        {A + "0|" + A, {A}, 1},
        {"", {}, 0},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at -1 so that a parser leaving it unset fails even where 0 is expected.
        int dropped = -1;
        EXPECT_EQ(ParseHashList(c.text, &dropped), c.digests);
        EXPECT_EQ(dropped, c.dropped);
    }
}

struct CountCase {
    const char* reply;
    bool parsed;
    int32_t count;
};

TEST(HashListTest, AnnouncedCountIsStrict)
{
    // 99999999999 exceeds int32_t, and the last row lacks its line end; both must be refused.
    const CountCase cases[] = {
        {"Receive 0\r\n", true, 0},
        {"Receive 66\r\n", true, 66},
        {"Receive -1\r\n", false, 0},
        {"Receive 6x\r\n", false, 0},
        {"Receive \r\n", false, 0},
        {"Receive 99999999999\r\n", false, 0},
        {"Receive 12", false, 0},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.reply);
        int32_t count = 0;
        EXPECT_EQ(ParseAnnouncedCount(c.reply, count), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(count, c.count);
        }
    }
}

// A list of every chunk, each with its separator and the closing prompt, fits the bound; one byte
// more does not.
TEST(HashListTest, BoundFitsTheLargestList)
{
    std::string list;
    for (int i = 0; i < 3; ++i)
        list += A + "|";
    list += "QUOR>\r\n";
    // Three chunks give 3 * 33 + 7 = 106 bytes.
    EXPECT_EQ(HashListLimit(3), static_cast<int64_t>(list.size()));
}

} // namespace
