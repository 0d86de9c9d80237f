/*
 * Opens files and folders without being led astray by links, and tells from an open handle whether
 * it sits on a plain entry, on a link, or on what a link reached. The test compares the path the
 * system reports for the handle with the one its folder and name should give, so FinalPathOf
 * underlies KindOfEntry, and KindOfPath and OpenForRewriting put their handles to KindOfEntry.
 * OpenForRewriting checks first and empties the file afterwards through the same handle, so a name
 * swapped in between can't redirect the write.
 */
#include "Base/LinkCheck.h"

#include <cstddef>
#include <utility>
#include <vector>

ScopedHandle OpenEntryItself(const std::wstring& path, DWORD access)
{
    return ScopedHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr));
}

std::wstring FinalPathOf(HANDLE handle)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        // On success the length leaves out the null, so it is below the buffer size. A path of 300
        // characters first answers 301 against 260, the buffer grows to 302, and the second pass
        // answers 300.
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        // Too small: the length asked for counts the terminating null.
        if (length > 32768)
            return {};
        buffer.resize(length + 1);
    }
}

EntryKind KindOfEntry(HANDLE handle, const std::wstring& parentFinal, const std::wstring& name)
{
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag)))
        return EntryKind::Unknown;
    // Tested before the paths: a handle open on the link itself reports the link's own path, which
    // would match the expected one and pass as Plain.
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return EntryKind::Link;
    // Both paths come from the same call with the same flags, so they share the prefix and the
    // long form of names. A short (8.3) `name` would therefore not match and counts as Followed.
    const std::wstring final = FinalPathOf(handle);
    if (final.empty() || parentFinal.empty())
        return EntryKind::Unknown;
    std::wstring expected = parentFinal;
    // The final path of a drive's root already ends in a separator ("\\?\C:\"), other folders'
    // don't.
    if (expected.back() != L'\\')
        expected += L'\\';
    expected += name;
    const bool same = CompareStringOrdinal(final.c_str(), static_cast<int>(final.size()), expected.c_str(),
                                           static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
    return same ? EntryKind::Plain : EntryKind::Followed;
}

EntryKind KindOfPath(const std::wstring& parent, const std::wstring& name)
{
    // The folder where it leads: links above it are the person's own choice of place.
    const ScopedHandle folder(CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const ScopedHandle entry = OpenEntryItself(parent + L"\\" + name, FILE_READ_ATTRIBUTES);
    if (!folder || !entry)
        return EntryKind::Unknown;
    return KindOfEntry(entry.Get(), FinalPathOf(folder.Get()), name);
}

DWORD NamesOfFile(HANDLE handle)
{
    FILE_STANDARD_INFO standard = {};
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof(standard)))
        return 0;
    return standard.NumberOfLinks;
}

ScopedHandle OpenForRewriting(const std::wstring& path, DWORD share)
{
    // A name that is free (a link whose target is gone is no free name: the creation refuses it).
    ScopedHandle made(CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    // A file just created needs no check. Only a taken name goes on; any other failure returns the
    // invalid handle with its error.
    if (made || GetLastError() != ERROR_FILE_EXISTS)
        return made;
    // Its folder named in full: the name may be relative to the current one.
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    // When the buffer is too small the answer is the size needed with the null, otherwise the
    // length without it.
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    }
    // A failed call, or a second one that still doesn't fit, leaves an empty string, which has no
    // separator and is refused below.
    full.resize(length < full.size() ? length : 0);
    const size_t cut = full.find_last_of(L'\\');
    if (cut == std::wstring::npos) {
        SetLastError(ERROR_CANT_RESOLVE_FILENAME);
        return ScopedHandle();
    }
    // Opened without truncating, so a file refused by the checks below keeps its contents. Without
    // FILE_FLAG_BACKUP_SEMANTICS a folder fails to open here.
    ScopedHandle there(CreateFileW(full.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!there)
        return there;
    // A drive's root keeps its separator ("W:" alone names the drive's current folder).
    const std::wstring folder = full.substr(0, cut == 2 && full[1] == L':' ? cut + 1 : cut);
    const ScopedHandle parent(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // A link count that can't be read comes back as 0 and is refused like a count above one.
    if (!parent || KindOfEntry(there.Get(), FinalPathOf(parent.Get()), full.substr(cut + 1)) != EntryKind::Plain ||
        NamesOfFile(there.Get()) != 1) {
        SetLastError(ERROR_CANT_RESOLVE_FILENAME);
        return ScopedHandle();
    }
    // The handle is new, so its file pointer stands at 0 and this cuts the file to nothing.
    if (!SetEndOfFile(there.Get()))
        return ScopedHandle();
    return there;
}

bool ListFolder(HANDLE handle, std::vector<ListedEntry>& entries)
{
    entries.clear();
    // Aligned for the records the system writes into it.
    std::vector<LONGLONG> buffer(8192);
    const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        // The end of the listing also arrives as a failed call, told apart by its error. After a
        // real failure `entries` keeps what was read so far.
        if (!GetFileInformationByHandleEx(handle, kind, buffer.data(), bytes))
            return GetLastError() == ERROR_NO_MORE_FILES;
        // Later calls continue from where the last stopped; with the restart class kept, the first
        // batch would come back forever.
        kind = FileIdBothDirectoryInfo;
        const auto* base = reinterpret_cast<const BYTE*>(buffer.data());
        size_t offset = 0;
        for (;;) {
            // The fixed part must lie within the buffer before its fields are read, and then the
            // name, whose length is only known from them.
            if (offset + sizeof(FILE_ID_BOTH_DIR_INFO) > bytes)
                return false;
            const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(base + offset);
            const size_t nameEnd = offset + offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + record->FileNameLength;
            if (nameEnd > bytes)
                return false;
            // FileNameLength counts bytes and the name has no terminator: 10 bytes are 5
            // characters.
            std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                entries.push_back({std::move(name), record->FileAttributes});
            if (record->NextEntryOffset == 0)
                break;
            offset += record->NextEntryOffset;
        }
    }
}
