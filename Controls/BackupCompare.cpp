/*
 * Matches directory listing entries against backed-up records. The two map builders walk a
 * folder's child chain once and key each node by its shown name; the changed tests then compare a
 * record found that way with the listed entry, field by field and for exact equality. The maps
 * hold pointers to the folder's own nodes, so they must not outlive them.
 */
#include "Controls/BackupCompare.h"

#include "Class/XCatalogue.h"
#include "Class/XString.h"

namespace {

uint64_t Time64(const FILETIME& time)
{
    // The cast comes before the shift because a 32-bit value cannot be shifted by 32; high 1 and
    // low 2 give 4294967298.
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

} // namespace

std::wstring ShownNodeName(const void* packedName)
{
    if (packedName == nullptr)
        return std::wstring();
    std::wstring name = XWString(static_cast<const XString*>(packedName));
    const size_t colon = name.find(L':');
    if (colon != std::wstring::npos)
        name.resize(colon);
    return name;
}

std::unordered_map<std::wstring, XDir*> ChildDirsByName(const XDir* folder)
{
    std::unordered_map<std::wstring, XDir*> byName;
    for (XDir* dir = folder != nullptr ? folder->firstDir : nullptr; dir != nullptr; dir = dir->next)
        byName.emplace(ShownNodeName(dir->name), dir);
    return byName;
}

std::unordered_map<std::wstring, XFile*> ChildFilesByName(const XDir* folder)
{
    std::unordered_map<std::wstring, XFile*> byName;
    for (XFile* file = folder != nullptr ? folder->firstFile : nullptr; file != nullptr; file = file->next)
        byName.emplace(ShownNodeName(file->name), file);
    return byName;
}

bool DirChanged(const XDir* dir, const WIN32_FIND_DATAW& found)
{
    return dir->attributes != found.dwFileAttributes || dir->creationTime != Time64(found.ftCreationTime) ||
           dir->lastWriteTime != Time64(found.ftLastWriteTime);
}

bool FileChanged(const XFile* file, const WIN32_FIND_DATAW& found)
{
    return file->attributes != found.dwFileAttributes || file->creationTime != Time64(found.ftCreationTime) ||
           file->lastWriteTime != Time64(found.ftLastWriteTime) || file->sizeHigh != found.nFileSizeHigh ||
           file->sizeLow != found.nFileSizeLow;
}

bool IsDotEntry(const wchar_t* name)
{
    // Each character is read only after the one before it proved to be a dot, so a short name is
    // not read past its terminator.
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}
