#include "Base/ThreadHeaps.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace ThreadHeaps {
namespace {

// A block's header: its heap, padded so that what follows keeps the 16-byte alignment that
// operator new promises.
struct alignas(16) Header {
    HANDLE heap;
};
static_assert(sizeof(Header) == 16, "the header keeps blocks 16-byte aligned");

// The set, made at the first allocation of the process (which comes before main, from the
// constructors of globals). Made by whichever thread gets there first; the others wait for it
// through the one-time initialisation, which takes no memory.
struct Set {
    HANDLE heaps[kHeapCount] = {};
    // The thread's heap number plus one, in a slot of the system's thread storage: reading it
    // takes no lock and no memory, where the toolchain's own thread-local storage allocates.
    DWORD slot = TLS_OUT_OF_INDEXES;
    std::atomic<unsigned> next{0};
};

Set g_set;
INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK MakeSet(INIT_ONCE*, void*, void**)
{
    for (HANDLE& heap : g_set.heaps) {
        heap = HeapCreate(0, 0, 0);
        // A heap the system would not make is stood in for by the process heap: slower when
        // shared, never wrong.
        if (heap == nullptr)
            heap = GetProcessHeap();
    }
    g_set.slot = TlsAlloc();
    return TRUE;
}

HANDLE ThreadHeap()
{
    InitOnceExecuteOnce(&g_once, MakeSet, nullptr, nullptr);
    if (g_set.slot == TLS_OUT_OF_INDEXES)
        return g_set.heaps[0];
    // TlsGetValue clears the thread's last error; a caller between a failed call and its
    // GetLastError must not lose it to an allocation.
    const DWORD error = GetLastError();
    auto number = reinterpret_cast<uintptr_t>(TlsGetValue(g_set.slot));
    if (number == 0) {
        number = g_set.next.fetch_add(1, std::memory_order_relaxed) % kHeapCount + 1;
        TlsSetValue(g_set.slot, reinterpret_cast<void*>(number));
    }
    SetLastError(error);
    return g_set.heaps[number - 1];
}

} // namespace

void* Allocate(size_t size) noexcept
{
    if (size > SIZE_MAX - sizeof(Header))
        return nullptr;
    const HANDLE heap = ThreadHeap();
    auto* header = static_cast<Header*>(HeapAlloc(heap, 0, size + sizeof(Header)));
    if (header == nullptr)
        return nullptr;
    header->heap = heap;
    return header + 1;
}

void Free(void* block) noexcept
{
    if (block == nullptr)
        return;
    Header* header = static_cast<Header*>(block) - 1;
    HeapFree(header->heap, 0, header);
}

HANDLE HeapOf(const void* block) noexcept
{
    return block == nullptr ? nullptr : (static_cast<const Header*>(block) - 1)->heap;
}

HANDLE CurrentThreadHeap() noexcept
{
    return ThreadHeap();
}

bool InSet(HANDLE heap) noexcept
{
    InitOnceExecuteOnce(&g_once, MakeSet, nullptr, nullptr);
    for (HANDLE member : g_set.heaps)
        if (member == heap)
            return true;
    return false;
}

} // namespace ThreadHeaps

// The replaceable allocation functions. Over-aligned forms are left to the library, whose new and
// delete of that form pair with each other.
namespace {

void* AllocateOrThrow(size_t size)
{
    for (;;) {
        if (void* block = ThreadHeaps::Allocate(size))
            return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void* AllocateOrNull(size_t size) noexcept
{
    try {
        return AllocateOrThrow(size);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

// Named so that the link options can pull this file in before the standard library's own
// definitions are looked for.
extern "C" const int orvel_thread_heaps = 1;

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* block) noexcept { ThreadHeaps::Free(block); }
void operator delete[](void* block) noexcept { ThreadHeaps::Free(block); }
void operator delete(void* block, size_t) noexcept { ThreadHeaps::Free(block); }
void operator delete[](void* block, size_t) noexcept { ThreadHeaps::Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { ThreadHeaps::Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ThreadHeaps::Free(block); }
