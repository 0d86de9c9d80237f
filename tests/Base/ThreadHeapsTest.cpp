#include <gtest/gtest.h>

#include "Base/ThreadHeaps.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the program allocates in C++ (a text, a list, a single object) comes from the set of heaps,
// in the allocating thread's own heap; none of it from the C library's one shared heap.
TEST(ThreadHeapsTest, TheProgramsAllocationsComeFromTheSet)
{
    auto single = std::make_unique<int>(7);
    std::wstring text(200, L'x');
    std::vector<char> list(5000);
    auto* array = new char[3];
    for (const void* block : {static_cast<const void*>(single.get()), static_cast<const void*>(text.data()),
                              static_cast<const void*>(list.data()), static_cast<const void*>(array)}) {
        EXPECT_TRUE(ThreadHeaps::InSet(ThreadHeaps::HeapOf(block)));
        EXPECT_EQ(ThreadHeaps::HeapOf(block), ThreadHeaps::CurrentThreadHeap());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    }
    delete[] array;
    auto* none = new (std::nothrow) char[0];
    EXPECT_NE(none, nullptr);
    delete[] none;
}

// Threads that start together take heaps of their own, while there are heaps for each.
TEST(ThreadHeapsTest, ThreadsStartedTogetherTakeHeapsOfTheirOwn)
{
    constexpr int kThreads = 8;
    std::vector<HANDLE> taken(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < kThreads)
                std::this_thread::yield();
            auto block = std::make_unique<std::string>(100, 'a');
            taken[i] = ThreadHeaps::HeapOf(block.get());
        });
    for (auto& thread : threads)
        thread.join();
    const std::set<HANDLE> distinct(taken.begin(), taken.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
    for (HANDLE heap : taken)
        EXPECT_TRUE(ThreadHeaps::InSet(heap));
}

// Blocks are handed between threads and freed by others, many at once, as texts handed to the
// window thread are: every heap of the set stays sound, and each block went back to its own heap.
TEST(ThreadHeapsTest, BlocksFreedOnOtherThreadsGoBackToTheirOwnHeaps)
{
    constexpr int kThreads = 6;
    constexpr int kBlocks = 4000;
    std::vector<std::vector<char*>> made(kThreads);
    std::vector<std::thread> makers;
    for (int t = 0; t < kThreads; ++t)
        makers.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; ++i) {
                const size_t size = 1 + static_cast<size_t>((i * 37 + t * 11) % 3000);
                char* block = new char[size];
                block[0] = static_cast<char>(t);
                block[size - 1] = static_cast<char>(i);
                made[t].push_back(block);
            }
        });
    for (auto& thread : makers)
        thread.join();
    std::set<HANDLE> heaps;
    for (const auto& blocks : made)
        for (const char* block : blocks)
            heaps.insert(ThreadHeaps::HeapOf(block));
    // Each thread frees another's blocks, while allocating and freeing its own.
    std::vector<std::thread> freers;
    for (int t = 0; t < kThreads; ++t)
        freers.emplace_back([&, t] {
            for (char* block : made[(t + 1) % kThreads]) {
                auto passing = std::make_unique<std::wstring>(50, L'y');
                delete[] block;
            }
        });
    for (auto& thread : freers)
        thread.join();
    for (HANDLE heap : heaps) {
        EXPECT_TRUE(ThreadHeaps::InSet(heap));
        EXPECT_TRUE(HeapValidate(heap, 0, nullptr));
    }
}

// An allocation between a failed call and the caller's GetLastError keeps the error (the heap's
// thread slot is read through a call that clears it); a request no heap can meet throws, or answers
// null in the form that must not throw.
TEST(ThreadHeapsTest, TheLastErrorSurvivesAndTooMuchIsRefused)
{
    std::thread fresh([] {
        SetLastError(ERROR_FILE_NOT_FOUND);
        auto first = std::make_unique<std::string>(64, 'z');
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        SetLastError(ERROR_ACCESS_DENIED);
        auto second = std::make_unique<std::string>(64, 'z');
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    });
    fresh.join();
    const size_t huge = static_cast<size_t>(1) << 62;
    EXPECT_THROW(static_cast<void>(std::make_unique<char[]>(huge)), std::bad_alloc);
    EXPECT_EQ(new (std::nothrow) char[huge], nullptr);
    EXPECT_EQ(ThreadHeaps::Allocate(SIZE_MAX - 4), nullptr);
}

} // namespace
