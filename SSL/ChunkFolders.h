#pragma once
#include <string>

// The chunk folders ("\c0\c1\c2" below a local repository's DATA folder, from a chunk name's
// first three hexadecimal digits) this process made or found in the current run. Each is made
// once per run and repository instead of before every chunk; a write that finds its folder gone
// meanwhile forgets it and makes it again. Any thread may call these.

// Makes the chunk `name`'s folders below `dataArea` that this run has not made yet; `folder`
// receives the chunk's folder (no trailing "\"). False when one can't be made: `folder` is that
// one, and GetLastError gives the system's error of its creation (not of the check after it).
bool MakeChunkFolders(const std::wstring& dataArea, const std::wstring& name, std::wstring& folder);
// The chunk `name`'s folders are made again before its next write: they went missing.
void ForgetChunkFolders(const std::wstring& dataArea, const std::wstring& name);
// A new run: every folder below `dataArea` is made again before its first chunk.
void ForgetAllChunkFolders(const std::wstring& dataArea);

// Whether what stands at a chunk's name, by its attributes, is a stored chunk: a file, never a
// folder or a device (INVALID_FILE_ATTRIBUTES: nothing is there).
bool IsChunkFile(unsigned long attributes);
