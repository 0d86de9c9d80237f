#pragma once
#include <windows.h>

#include <cstddef>

// The memory behind every C++ allocation of the program (operator new and delete, replaced in
// ThreadHeaps.cpp), spread over a fixed set of heaps so that threads rarely share one.
//
// Why: the C library's malloc takes one heap with one lock for the whole process, and under Wine a
// thread that finds that lock taken sleeps in the kernel and is woken later. Ten download threads
// allocating a few names each per file spent half their time asleep on it; a probe of ten threads
// doing small allocations ran 230 times slower than one thread alone, and 15 times faster on heaps of
// their own.
//
// Each thread takes one heap of the set, in turn, at its first allocation and keeps it. A block
// carries its heap in a header before it, so any thread may free it; the heap's own lock makes that
// safe, and it is rarely contended because a heap mostly serves one thread. The heaps are never
// destroyed: blocks outlive the threads that made them (a text handed to the window thread), and the
// set is fixed, so threads that come and go add none.
namespace ThreadHeaps {

// How many heaps the set holds.
constexpr unsigned kHeapCount = 16;

// Allocates `size` bytes (16-byte aligned) from the calling thread's heap; null when there is no
// memory. Any thread.
void* Allocate(size_t size) noexcept;

// Frees a block of Allocate (null is ignored), from whatever thread. Any thread.
void Free(void* block) noexcept;

// The heap a block of Allocate lies in, and the calling thread's heap: for tests, which check that
// the program's allocations are the set's and how threads share it.
HANDLE HeapOf(const void* block) noexcept;
HANDLE CurrentThreadHeap() noexcept;
bool InSet(HANDLE heap) noexcept;

} // namespace ThreadHeaps
