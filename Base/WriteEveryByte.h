#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// A platform write with WriteFile's form (the stores take theirs through a replaceable pointer).
using WriteCall = BOOL(WINAPI*)(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written, LPOVERLAPPED overlapped);

// Writes all `length` bytes to `file` through `write`, at most `most` bytes a call. A write the
// system reports done but short (a disk that filled part way through it) is carried on, so that the
// system says why the rest can't go: false with the system's error as the thread's last error,
// ERROR_WRITE_FAULT for a write that neither progressed nor gave a reason.
bool WriteEveryByte(WriteCall write, HANDLE file, const uint8_t* bytes, size_t length, size_t most = MAXDWORD);
// The same through a write that takes no overlapped structure (a writer's replaceable calls).
using WritePiece = std::function<BOOL(HANDLE file, const uint8_t* bytes, DWORD length, DWORD* written)>;
bool WriteEveryByte(const WritePiece& write, HANDLE file, const uint8_t* bytes, size_t length,
                    size_t most = MAXDWORD);
