/*
 * Renames an open file through its handle by building the variable-length request the system
 * expects, with the name placed behind the fixed fields.
 */
#include "Base/HandleRename.h"

#include <cstdint>
#include <cstring>
#include <vector>

bool MoveOntoFreeName(HANDLE file, const std::wstring& destination)
{
    const size_t nameBytes = destination.size() * sizeof(wchar_t);
    std::vector<uint8_t> block(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
    // Makes the system refuse a taken name within the rename itself, leaving no gap between a
    // check and the move.
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    // Counted in bytes, not characters, and without a terminator.
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, destination.data(), nameBytes);
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(block.size())) != FALSE;
}
