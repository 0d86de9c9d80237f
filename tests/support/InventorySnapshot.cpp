/*
 * Copies a folder tree on disk into an inventory. The entry point gets the volume whose root
 * stands for the folder, then a depth-first walk turns what the directory listing returns into
 * directory and file records. A subfolder is appended to its parent before the walk goes down into
 * it, so a parent is linked before its children.
 */
#include "tests/support/InventorySnapshot.h"

#include "Class/XInventory.h"

#include <windows.h>

namespace {

uint64_t Time64(const FILETIME& time)
{
    // Widened before the shift, since moving a 32-bit value by 32 bits is undefined: high 1 and
    // low 2 give 0x100000002.
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

void Walk(XInventory& inventory, XDir* into, const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
    // A folder that cannot be listed keeps its record but gets no children, and the walk goes on
    // with its siblings.
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            XDir* dir = inventory.NewDir(into, name.c_str());
            dir->creationTime = Time64(found.ftCreationTime);
            dir->lastWriteTime = Time64(found.ftLastWriteTime);
            dir->attributes = found.dwFileAttributes;
            AppendDir(into, dir);
            // The added backslash keeps the form the search pattern relies on: "C:\a\" and "b"
            // become "C:\a\b\", searched as "C:\a\b\*".
            Walk(inventory, dir, folder + name + L"\\");
        } else {
            XFile* file = inventory.NewFile(into, name.c_str());
            file->creationTime = Time64(found.ftCreationTime);
            file->lastWriteTime = Time64(found.ftLastWriteTime);
            file->attributes = found.dwFileAttributes;
            file->sizeHigh = found.nFileSizeHigh;
            file->sizeLow = found.nFileSizeLow;
            AppendFile(into, file);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

} // namespace

XDrive* SnapshotFolder(XInventory& inventory, const std::wstring& volumeName, const std::wstring& folder)
{
    XDrive* volume = inventory.FindOrAddVolume(volumeName, folder);
    if (volume == nullptr || volume->root == nullptr)
        return nullptr;
    Walk(inventory, volume->root, folder);
    return volume;
}
