/*
 * Packs names into a pool and reads them back. A name is a tag byte, its text and a zero: tag 1
 * means one byte per character, tag 2 means UTF-16, and the readers branch on it. The pool cuts
 * names from large blocks under a lock and frees them only in its destructor, so a name lives as
 * long as its pool.
 */
#include "Class/XString.h"

#include "Class/XLog.h"

#include <cstring>
#include <new>

XStringPool::XStringPool()
{
    InitializeCriticalSection(&lock_);
    current_ = new uint8_t[kBlockSize];
    blocks_.insert(blocks_.begin(), current_);
}

XStringPool::~XStringPool()
{
    for (uint8_t* block : blocks_)
        delete[] block;
    DeleteCriticalSection(&lock_);
}

void* XStringPool::Alloc(int32_t size, int32_t kind)
{
    if (size < 0 || size >= kBlockSize || kind < 0 || kind >= PoolKinds)
        return nullptr;
    EnterCriticalSection(&lock_);
    // An exact fit also opens a new block, and the old block's tail stays unused. Pieces are
    // packed without padding, so an address may be odd.
    if (used_ >= kBlockSize - size) {
        // A throwing new would leave the lock held; this way the caller gets null and the current
        // block stays in use.
        uint8_t* block = new (std::nothrow) uint8_t[kBlockSize];
        if (block == nullptr) {
            LeaveCriticalSection(&lock_);
            return nullptr;
        }
        blocks_.insert(blocks_.begin(), block);
        current_ = block;
        used_ = 0;
    }
    ++itemsByKind_[kind];
    bytesByKind_[kind] += size;
    void* result = current_ + used_;
    used_ += size;
    LeaveCriticalSection(&lock_);
    return result;
}

XString* PackXString(const wchar_t* text, XStringPool& pool)
{
    size_t length = 0;
    bool wide = false;
    // Null text gives an empty name, and longer text is cut at kMaxXStringChars.
    while (text != nullptr && length < kMaxXStringChars && text[length] != 0) {
        if (text[length] > 0xFF)
            wide = true;
        ++length;
    }
    if (!wide) {
        auto* name = static_cast<uint8_t*>(pool.Alloc(static_cast<int32_t>(length + 2), PoolName));
        if (name == nullptr)
            return nullptr;
        name[0] = 1;
        for (size_t i = 0; i < length; ++i)
            name[1 + i] = static_cast<uint8_t>(text[i]);
        name[1 + length] = 0;
        return name;
    }
    // One spare byte puts the UTF-16 text on an even address, so it can be read in place.
    auto* area = static_cast<uint8_t*>(pool.Alloc(static_cast<int32_t>(2 * length + 4), PoolName));
    if (area == nullptr)
        return nullptr;
    // The tag must sit on an odd address for the text to start on an even one: an area at 100 puts
    // the tag at 101, one at 101 keeps it there, and both have text at 102.
    uint8_t* name = (reinterpret_cast<uintptr_t>(area) & 1) ? area : area + 1;
    name[0] = 2;
    std::memcpy(name + 1, text, 2 * length);
    name[1 + 2 * length] = 0;
    name[2 + 2 * length] = 0;
    return name;
}

size_t XStringLength(const XString* name)
{
    if (name == nullptr)
        return 0;
    if (name[0] == 2) {
        size_t n = 0;
        // Both bytes must be zero to end the text, since a character such as 'A' has one zero
        // byte.
        while (name[1 + 2 * n] != 0 || name[2 + 2 * n] != 0)
            ++n;
        return n;
    }
    return std::strlen(reinterpret_cast<const char*>(name + 1));
}

size_t XStringBytes(const XString* name)
{
    const size_t length = XStringLength(name);
    // Counts the tag and the terminator but not the spare alignment byte; a null name gives 2.
    return name != nullptr && name[0] == 2 ? 2 * length + 3 : length + 2;
}

const wchar_t* UnpackXString(const XString* name, wchar_t* buffer)
{
    if (name == nullptr) {
        buffer[0] = 0;
        return buffer;
    }
    if (name[0] == 2) {
        // Here the result points into the name and buffer stays untouched, so callers must use the
        // returned pointer.
        if ((reinterpret_cast<uintptr_t>(name + 1) & 1) == 0)
            return reinterpret_cast<const wchar_t*>(name + 1);
        // A name read from elsewhere may be unaligned: copy it.
        const size_t length = XStringLength(name) < kMaxXStringChars ? XStringLength(name) : kMaxXStringChars;
        std::memcpy(buffer, name + 1, 2 * length);
        buffer[length] = 0;
        return buffer;
    }
    size_t i = 0;
    for (; i < kMaxXStringChars && name[1 + i] != 0; ++i)
        buffer[i] = name[1 + i];
    buffer[i] = 0;
    return buffer;
}

std::wstring XWString(const XString* name)
{
    wchar_t buffer[kMaxXStringChars + 1];
    const size_t length = XStringLength(name);
    if (length > 512)
        XLOG(LogLevelDetail, L"XWString", L"Max XString Length exceeded: %i\r\n", static_cast<int>(length));
    return UnpackXString(name, buffer);
}

bool XStringEquals(const XString* name, const wchar_t* text)
{
    if (name == nullptr || text == nullptr)
        return false;
    size_t i = 0;
    if (name[0] == 2) {
        for (;; ++i) {
            const wchar_t c = static_cast<wchar_t>(name[1 + 2 * i] | (name[2 + 2 * i] << 8));
            // This test covers length too: "ab" against "abc" compares 0 with 'c' and fails.
            if (c != text[i])
                return false;
            if (c == 0)
                return true;
        }
    }
    for (;; ++i) {
        const wchar_t c = name[1 + i];
        if (c != text[i])
            return false;
        if (c == 0)
            return true;
    }
}
