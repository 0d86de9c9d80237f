#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Pool kinds: what an allocation holds (the pool counts bytes and items per kind).
enum PoolKind { PoolName = 0, PoolFile = 1, PoolDir = 2, PoolHash = 3, PoolLink = 4, PoolDrive = 5, PoolKinds = 20 };

// Large blocks from which an inventory's names and records are taken; nothing is freed on its own,
// everything goes with the pool.
class XStringPool {
public:
    static constexpr int32_t kBlockSize = 1000000;

    XStringPool();
    ~XStringPool();
    XStringPool(const XStringPool&) = delete;
    XStringPool& operator=(const XStringPool&) = delete;

    // `size` bytes from the current block (a new block when they would reach its end); null for a
    // request that no block can hold.
    void* Alloc(int32_t size, int32_t kind);

    int32_t BytesOfKind(int kind) const { return bytesByKind_[kind]; }
    int32_t ItemsOfKind(int kind) const { return itemsByKind_[kind]; }
    size_t BlockCount() const { return blocks_.size(); }

private:
    CRITICAL_SECTION lock_;
    uint8_t* current_ = nullptr;
    int32_t used_ = 0;
    std::vector<uint8_t*> blocks_;
    int32_t bytesByKind_[PoolKinds] = {};
    int32_t itemsByKind_[PoolKinds] = {};
};

// A packed name: one kind byte (1: 8-bit characters, 2: UTF-16), the text, a terminator.
using XString = uint8_t;

constexpr size_t kMaxXStringChars = 256;

// Packs at most the first 256 characters of `text` into the pool.
XString* PackXString(const wchar_t* text, XStringPool& pool);
// The name as wide text: a UTF-16 name in place, an 8-bit one widened into `buffer` (257 chars).
const wchar_t* UnpackXString(const XString* name, wchar_t* buffer);
// The name as an owned wide string.
std::wstring XWString(const XString* name);
// Same characters, same end; exact.
bool XStringEquals(const XString* name, const wchar_t* text);
// The number of characters of a packed name.
size_t XStringLength(const XString* name);
// The bytes a packed name occupies (kind byte, text, terminator).
size_t XStringBytes(const XString* name);
