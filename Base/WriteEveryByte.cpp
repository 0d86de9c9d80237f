/*
 * Both overloads end in one loop that advances by what each call reports written; the plain
 * function pointer is wrapped to fit it.
 */
#include "Base/WriteEveryByte.h"

#include <algorithm>

bool WriteEveryByte(WriteCall write, HANDLE file, const uint8_t* bytes, size_t length, size_t most)
{
    return WriteEveryByte(
        WritePiece([write](HANDLE to, const uint8_t* from, DWORD count, DWORD* written) {
            return write(to, from, count, written, nullptr);
        }),
        file, bytes, length, most);
}

bool WriteEveryByte(const WritePiece& write, HANDLE file, const uint8_t* bytes, size_t length, size_t most)
{
    // At least 1, since a piece of 0 bytes could make no progress; at most MAXDWORD, so the cast
    // to DWORD below loses nothing.
    most = std::min<size_t>(std::max<size_t>(most, 1), MAXDWORD);
    while (length > 0) {
        const DWORD piece = static_cast<DWORD>(std::min(length, most));
        DWORD written = 0;
        if (!write(file, bytes, piece, &written))
            return false;
        // A count above `piece` would make `length` wrap below zero.
        if (written == 0 || written > piece) {
            // Neither progress nor a reason: the device's own "cannot write".
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes += written;
        length -= written;
    }
    return true;
}
