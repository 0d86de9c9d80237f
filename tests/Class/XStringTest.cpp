/*
 * Packs names into an XStringPool and reads them back by unpacking, conversion and comparison,
 * then drives the pool past its block and size limits and from several threads. A packed name is a
 * kind byte, then its characters and a terminator: one byte each for kind 1, UTF-16 for kind 2.
 * The names lie in the pool's blocks, so each test keeps its pool for as long as it uses them.
 */
#include <gtest/gtest.h>

#include "Class/XString.h"

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(XString, PackingTable)
{
    XStringPool pool;
    const struct {
        std::wstring text;
        uint8_t kind;
        size_t bytes;
        std::wstring back;
    } cases[] = {
        {L"", 1, 2, L""},
        {L"abc", 1, 5, L"abc"},
        {L"caf\u00E9\u00FF", 1, 7, L"caf\u00E9\u00FF"},
        {L"ab\u0100", 2, 9, L"ab\u0100"},
        {std::wstring(300, L'x'), 1, 258, std::wstring(256, L'x')},
        {std::wstring(299, L'y') + L"\u4E2D", 1, 258, std::wstring(256, L'y')}, // the wide one is cut off
        {std::wstring(255, L'z') + L"\u4E2D", 2, 515, std::wstring(255, L'z') + L"\u4E2D"},
    };
    for (const auto& c : cases) {
        const XString* name = PackXString(c.text.c_str(), pool);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name[0], c.kind) << c.text.size();
        EXPECT_EQ(XStringBytes(name), c.bytes);
        EXPECT_EQ(XWString(name), c.back);
        wchar_t buffer[257];
        EXPECT_EQ(std::wstring(UnpackXString(name, buffer)), c.back);
        EXPECT_TRUE(XStringEquals(name, c.back.c_str()));
    }
    // A UTF-16 name is given back in place, without a copy.
    const XString* wide = PackXString(L"\u0100wide", pool);
    wchar_t buffer[257];
    EXPECT_EQ(UnpackXString(wide, buffer), reinterpret_cast<const wchar_t*>(wide + 1));
}

TEST(XString, EqualsIsExact)
{
    XStringPool pool;
    const XString* abc = PackXString(L"abc", pool);
    EXPECT_TRUE(XStringEquals(abc, L"abc"));
    EXPECT_FALSE(XStringEquals(abc, L"abcd"));
    EXPECT_FALSE(XStringEquals(abc, L"ab"));
    EXPECT_FALSE(XStringEquals(abc, L"ABC"));
    const XString* wide = PackXString(L"x\u0100", pool);
    EXPECT_TRUE(XStringEquals(wide, L"x\u0100"));
    EXPECT_FALSE(XStringEquals(wide, L"x\u0101"));
}

TEST(XStringPool, BlocksCountersAndRefusals)
{
    XStringPool pool;
    EXPECT_EQ(pool.BlockCount(), 1u);
    const int32_t block = XStringPool::kBlockSize;
    auto* first = static_cast<uint8_t*>(pool.Alloc(1000, PoolFile));
    // An allocation that would end exactly at the block's end opens a new block.
    auto* second = static_cast<uint8_t*>(pool.Alloc(block - 1000, PoolFile));
    EXPECT_EQ(pool.BlockCount(), 2u);
    EXPECT_NE(second, first + 1000);
    auto* third = static_cast<uint8_t*>(pool.Alloc(block - 1000 - 1, PoolDir));
    EXPECT_EQ(pool.BlockCount(), 3u) << "the second block is full to its last byte but one";
    (void)third;
    EXPECT_EQ(pool.Alloc(block, PoolName), nullptr) << "larger than any block";
    EXPECT_EQ(pool.Alloc(-1, PoolName), nullptr);
    EXPECT_EQ(pool.ItemsOfKind(PoolFile), 2);
    // 1000 + (block - 1000): the counter adds the sizes asked for, not the unused end of the first
    // block.
    EXPECT_EQ(pool.BytesOfKind(PoolFile), block);
    EXPECT_EQ(pool.ItemsOfKind(PoolDir), 1);
    EXPECT_EQ(pool.ItemsOfKind(PoolHash), 0);
    PackXString(L"n", pool);
    // The refused PoolName requests above counted nothing, so this name is the first item; its 3
    // bytes are the kind, the letter and the terminator.
    EXPECT_EQ(pool.ItemsOfKind(PoolName), 1);
    EXPECT_EQ(pool.BytesOfKind(PoolName), 3);
}

TEST(XStringPool, ThreadsPackAndUnpackAtOnce)
{
    XStringPool pool;
    std::vector<std::thread> threads;
    // One slot for each thread, so they count without a lock; the slots are read only after the
    // joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &pool, &failures]() {
            for (int i = 0; i < 20000; ++i) {
                std::wstring text = L"thread" + std::to_wstring(t) + L"-" + std::to_wstring(i);
                if (i % 3 == 0)
                    text += L"\u0100";
                const XString* name = PackXString(text.c_str(), pool);
                if (name == nullptr || XWString(name) != text || !XStringEquals(name, text.c_str()))
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    // 4 threads with 20000 names each: a lost increment would show as a smaller count.
    EXPECT_EQ(pool.ItemsOfKind(PoolName), 80000);
}

} // namespace
