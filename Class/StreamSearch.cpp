/*
 * Walks a backup pass from stream header to stream header until the wanted kind turns up, and
 * builds the security entry on that walk. Both functions work from the pass's current position:
 * after a find it stands at the first byte of the stream's contents, which must be read or passed
 * over before another search.
 */
#include "Class/StreamSearch.h"

#include "Class/InventoryFormat.h"
#include "Class/XLog.h"

#include <algorithm>
#include <climits>

DWORD FindStream(BackupStreamPass& pass, DWORD wanted, BackupStreamHeader& header, bool& found, bool quiet)
{
    found = false;
    for (;;) {
        uint8_t bytes[kStreamHeaderSize] = {};
        uint64_t done = 0;
        DWORD error = pass.ReadExactly(bytes, kStreamHeaderSize, done);
        // The end counts as "no more streams" only at a header's edge; a header cut off partway is
        // an error.
        if (error == ERROR_HANDLE_EOF && done == 0)
            return 0; // no more streams
        if (error != 0)
            return error;
        // The name's size is checked before the read, because the buffer below has a fixed size.
        if (!DecodeStreamHeader(bytes, kStreamHeaderSize, header) || header.nameSize > kMaxStreamNameBytes)
            return ERROR_INVALID_DATA;
        // The name belongs to the header; it can only be read, not skipped.
        uint8_t name[kMaxStreamNameBytes];
        if ((error = pass.ReadExactly(name, header.nameSize, done)) != 0)
            return error;
        if (header.id == wanted) {
            found = true;
            return 0;
        }
        if (!quiet)
            XLOG(LogLevelDetail, L"FindStream", L"Skipping stream %d of %I64u bytes\n", static_cast<int>(header.id),
                 header.size);
        uint64_t skipped = 0;
        // A failed Seek is accepted when it still passed over all the contents. Otherwise
        // ERROR_SEEK stands in for a last error of 0, which the caller would take for success.
        if (header.size != 0 && !pass.Seek(header.size, &skipped) && skipped != header.size) {
            const DWORD seekError = GetLastError();
            return seekError != 0 ? seekError : ERROR_SEEK;
        }
    }
}

uint64_t MaxDescriptorBytes()
{
    return InventoryFormat::kMaxDescriptor - kStreamHeaderSize;
}

namespace {

void LogFailure(const wchar_t* function, const wchar_t* path, const wchar_t* line, int value)
{
    if (path == nullptr) {
        XLOG(LogLevelError, function, L"%s: %d\n", line, value);
        return;
    }
    XLOG(LogLevelError, function, L"%s: %d on file %s\n", line, value, path);
}

} // namespace

DWORD ReadSecurityEntry(BackupStreamPass& pass, const wchar_t* function, const wchar_t* path,
                        std::vector<uint8_t>& entry)
{
    entry.clear();
    BackupStreamHeader header;
    bool found = false;
    DWORD result = FindStream(pass, BACKUP_SECURITY_DATA, header, found);
    if (result == 0 && !found)
        result = ERROR_INVALID_DATA;
    if (result != 0) {
        LogFailure(function, path, L"BackupRead SID ACL failed", static_cast<int>(result));
        return result;
    }
    // Checked before the size is used to allocate the entry and is narrowed to size_t.
    if (header.size > MaxDescriptorBytes()) {
        LogFailure(function, path, L"WTF ACL too big", static_cast<int>(std::min<uint64_t>(header.size, INT_MAX)));
        return ERROR_INSUFFICIENT_BUFFER;
    }
    entry.assign(kStreamHeaderSize + static_cast<size_t>(header.size), 0);
    EncodeStreamHeader(header, entry.data());
    uint64_t done = 0;
    result = pass.ReadExactly(entry.data() + kStreamHeaderSize, header.size, done);
    if (result != 0) {
        LogFailure(function, path, L"WTF ACL read size wrong", static_cast<int>(done));
        // A partly read descriptor must not reach the caller.
        entry.clear();
    }
    return result;
}
